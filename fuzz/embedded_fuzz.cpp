// Files whose pixel data is a whole PNG or JPEG stream: the input as a file,
// read_BMP_file on it, then every row of the buffer it made read back.
//
// libFuzzer rarely gets a mutated PNG chunk past its CRC, so the harness
// writes the correct CRC into every whole chunk of a PNG stream before the
// read: mutations reach the chunk contents and the compressed image data.
//
// Properties: the result is a codec code (0, -1 or -3), every failure is
// reported under one of the reader's keys and success under none; a decoded
// stream gives a 24-bit buffer of exactly the header's size; no row stays
// locked and no descriptor open; and the heap held during the read stays
// within the buffer, the decoders' working memory (for a progressive JPEG a
// whole image of coefficients) and a constant; without a buffer, within the
// constant alone, so no allocation is sized from a header field.
#include "alloc_meter.h"
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "fuzz_env.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Inputs are at most 8 KiB; a few compressed bytes may still declare a
// large image. Beyond this the buffer alone is the test (the read tests
// take large images), and every input here runs fast.
const unsigned long long kPixelCap = 1ull << 20;
// The image buffer's first slab and its bookkeeping per row.
const unsigned long long kBufferSlabBytes = 64 * 1024;
const unsigned long long kBufferBytesPerRow = 32;
// Decoder state, tables, zlib's window, the stream buffers, the logger.
const unsigned long long kConstantBytes = 512 * 1024;
// Working rows of either decoder: up to 8 bytes a sample-row pixel, a few
// rows, and libjpeg's row groups of up to 16 lines of four components.
const unsigned long long kRowBytesPerPixel = 64 * 8;
// A progressive JPEG keeps every coefficient: 2 bytes each, 64 a block,
// up to 4 components at full resolution, blocks padded to whole MCUs.
const unsigned long long kCoefficientBytesPerPixel = 2 * 4;
const unsigned kMcuPad = 32;

const unsigned kPngCompression = 5;
const unsigned kJpegCompression = 4;
const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

uint32_t field32(const uint8_t* data, std::size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

uint32_t big32(const std::string& s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

struct Declared {
    bool header = false;
    bool sizes = false;     // a plain bitmap, or an array whose first entry is one
    bool embedded = false;  // compression 4 or 5 under a Windows header
    unsigned long long width = 0;
    unsigned long long height = 0;
    uint32_t compression = 0;
    uint32_t offset = 0;
};

// What the bitmap declares: a plain "BM" file's, or that of an array whose
// first entry is a bitmap (its offsets count from the start of the file).
// Other arrays are left to the reader, their sizes unchecked.
Declared declared(const uint8_t* data, std::size_t size) {
    Declared d;
    if (size < 2 || data[0] != 'B' || (data[1] != 'M' && data[1] != 'A')) return d;
    d.header = true;
    const std::size_t base = data[1] == 'A' ? 14 : 0;
    if (size < base + kHeadersSize || data[base] != 'B' || data[base + 1] != 'M') return d;
    const uint8_t* b = data + base;
    d.offset = field32(b, 10);
    const uint32_t header_size = field32(b, 14);
    if (header_size < 20) return d;  // OS/2 headers: not this target's business
    d.sizes = true;
    d.width = field32(b, 18);
    int32_t h = static_cast<int32_t>(field32(b, 22));
    d.height = h < 0 ? 0ull - static_cast<long long>(h) : static_cast<unsigned long long>(h);
    d.compression = field32(b, 30);
    const bool windows =
        header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 || header_size == 124;
    d.embedded = windows && (d.compression == kPngCompression || d.compression == kJpegCompression);
    return d;
}

// The correct CRC in every whole chunk of a PNG stream at `at`.
void fix_png_crcs(std::string& file, std::size_t at) {
    if (at > file.size() || file.compare(at, 8, kPngSignature, 8) != 0) return;
    for (std::size_t pos = at + 8; pos + 12 <= file.size();) {
        const uint32_t length = big32(file, pos);
        if (length > file.size() - pos - 12) return;
        const auto* body = reinterpret_cast<const Bytef*>(file.data() + pos + 4);
        const uint32_t crc = static_cast<uint32_t>(crc32(0, body, length + 4));
        for (int i = 0; i < 4; ++i) file[pos + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        pos += 12 + length;
    }
}

void check_buffer(BitmapBuffer* buffer, const Declared& d, std::size_t peak) {
    unsigned long long w = buffer->Width(), h = buffer->Height(), stride = buffer->Stride();
    if (d.sizes)
        OZU_FUZZ_CHECK(w == d.width && h == d.height, "buffer %llu x %llu for a file of %llu x %llu", w, h, d.width,
                       d.height);
    OZU_FUZZ_CHECK(buffer->LockedRows() == 0, "%zu rows left locked", buffer->LockedRows());
    if (d.embedded) {
        OZU_FUZZ_CHECK(buffer->Format() == IF_RGB && stride == 3 * w, "format %d, stride %llu", buffer->Format(),
                       stride);
        OZU_FUZZ_CHECK(buffer->NumberOfColors() == 0, "%d colours", buffer->NumberOfColors());
        if (ozu_fuzz::alloc_meter_available()) {
            unsigned long long allowed = stride * h + kBufferBytesPerRow * h + kBufferSlabBytes +
                                         kRowBytesPerPixel * (w + kMcuPad) +
                                         kCoefficientBytesPerPixel * (w + kMcuPad) * (h + kMcuPad) + kConstantBytes;
            OZU_FUZZ_CHECK(peak <= allowed, "held %zu bytes for a %llu x %llu image (allowed %llu)", peak, w, h,
                           allowed);
        }
    }
    unsigned sum = 0;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* row = buffer->Lock(y, 1);
        OZU_FUZZ_CHECK(row != nullptr, "row %u cannot be locked", y);
        for (unsigned long long i = 0; i < stride; ++i) sum += row[i];
        buffer->Unlock(row);
    }
    (void)sum;
}

bool is_reader_key(const std::string& key) {
    return key == "##err_read_file##" || key == "##err_unsupported_bmp_file##" || key == "##err_image_too_large##" ||
           key == "##err_image_too_small##" || key == "##err_open_file##";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ozu_fuzz::alloc_meter_available();
    std::string path = ozu_fuzz::write_scratch_file("warm.bmp", nullptr, 0);
    BitmapBuffer* buffer = nullptr;
    read_BMP_file(const_cast<char*>(path.c_str()), &buffer, nullptr);
    delete buffer;
    ozu_fuzz::clear_reported_keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Declared d = declared(data, size);
    if (d.width * d.height > kPixelCap) return 0;
    std::string file(reinterpret_cast<const char*>(data), size);
    if (d.embedded && d.compression == kPngCompression) fix_png_crcs(file, d.offset);

    std::string path =
        ozu_fuzz::write_scratch_file("input.bmp", reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ozu_fuzz::clear_reported_keys();
    int fd_before = ozu_fuzz::lowest_free_fd();
    BitmapBuffer* buffer = nullptr;
    ozu_fuzz::alloc_meter_start();
    int rc = read_BMP_file(const_cast<char*>(path.c_str()), &buffer, nullptr);
    std::size_t peak = ozu_fuzz::alloc_meter_stop();

    OZU_FUZZ_CHECK(rc == 0 || rc == -1 || rc == -3, "result %d", rc);
    OZU_FUZZ_CHECK(ozu_fuzz::lowest_free_fd() == fd_before, "a descriptor was left open (result %d)", rc);
    auto keys = ozu_fuzz::reported_keys();
    if (rc == 0) {
        OZU_FUZZ_CHECK(buffer != nullptr, "success without a buffer");
        OZU_FUZZ_CHECK(keys.empty(), "success reported %s", keys.front().c_str());
    } else {
        OZU_FUZZ_CHECK(keys.size() == 1 && is_reader_key(keys.front()), "failure %d reported %zu keys, first %s", rc,
                       keys.size(), keys.empty() ? "none" : keys.front().c_str());
    }
    if (buffer != nullptr) {
        check_buffer(buffer, d, peak);
        delete buffer;
    } else if (d.embedded && ozu_fuzz::alloc_meter_available()) {
        OZU_FUZZ_CHECK(peak <= kConstantBytes, "held %zu bytes without making a buffer", peak);
    }
    return 0;
}
