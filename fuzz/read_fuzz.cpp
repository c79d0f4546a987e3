// The whole read path: the input as a file, read_BMP_file on it, then every
// row of the buffer it made read back through Lock and Unlock.
//
// Properties: the result is a codec code (0, -1 or -3; never 1 without a
// callback), every failure is reported under a key and success under none, a
// buffer exists exactly when the image was decoded or refused after creation,
// no row stays locked, no descriptor stays open, and the heap held during the
// read stays within the buffer plus per-row scratch plus a small constant. For
// an uncompressed file the buffer itself is bounded by the file's size.
#include "alloc_meter.h"
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "fuzz_env.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Run-length files are the one kind whose buffer the file size cannot bound: a
// few bytes may legitimately declare 40000 x 10000 pixels. Larger declarations
// are left to the RLE decoder targets (fixed small buffer) and the host tests,
// so that every input here runs fast and the allocation limits stay tight.
const unsigned long long kRlePixelCap = 1ull << 22;
// Per-row scratch (locked row copy, row area, expander and bit-field rows)
// allowed on top of the buffer, in row widths of 4 bytes a pixel.
const unsigned long long kScratchRows = 6;
// Stream buffer, texts of reports, the logger's records.
const unsigned long long kConstantBytes = 64 * 1024;
// What the image buffer keeps beside its pixels: a first slab of row copies
// (64 KiB for a small image; a big one maps its slabs) and a few words of
// bookkeeping per row.
const unsigned long long kBufferSlabBytes = 64 * 1024;
const unsigned long long kBufferBytesPerRow = 32;
// A decoder's own read-ahead buffer (the run-length decoders keep one).
const unsigned long long kReadAheadBytes = 64 * 1024;
// An indexed pixel takes one byte for every bit it had in the file, at most 8.
const unsigned long long kMaxExpansion = 8;

uint32_t field32(const uint8_t* data, std::size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

struct Declared {
    bool header = false;    // starts like a bitmap or a bitmap array
    bool sizes = false;     // width and height known from the fields below
    bool embedded = false;  // a PNG or JPEG stream under a Windows header
    unsigned long long width = 0;
    unsigned long long height = 0;
    unsigned bpp = 0;
    uint32_t compression = 0;
};

// What the bitmap at `base` declares: a plain "BM" file's, or that of an
// array whose first entry is a bitmap. Other arrays are left to the reader:
// their sizes are not checked, and they count as unbounded.
Declared declared(const uint8_t* data, std::size_t size) {
    Declared d;
    if (size < 2 || data[0] != 'B' || (data[1] != 'M' && data[1] != 'A')) return d;
    d.header = true;
    std::size_t base = 0;
    if (data[1] == 'A') {
        d.compression = ~0u;
        if (size < 16 || data[14] != 'B' || data[15] != 'M') return d;
        base = 14;
    }
    const uint8_t* b = data + base;
    const std::size_t left = size - base;
    if (left < 18) return d;
    const uint32_t header_size = field32(b, 14);
    if (header_size == 12 && left >= 26) {
        d.sizes = true;
        d.compression = 0;
        d.width = b[18] | b[19] << 8;
        d.height = b[20] | b[21] << 8;
        d.bpp = b[24] | b[25] << 8;
        return d;
    }
    if (left < 30) return d;
    d.sizes = true;
    d.width = field32(b, 18);
    int32_t h = static_cast<int32_t>(field32(b, 22));
    d.height = h < 0 ? 0ull - static_cast<long long>(h) : static_cast<unsigned long long>(h);
    d.bpp = b[28] | b[29] << 8;
    d.compression = header_size >= 20 && left >= 34 ? field32(b, 30) : 0;
    const bool windows =
        header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 || header_size == 124;
    d.embedded = windows && (d.compression == 4 || d.compression == 5);
    return d;
}

bool is_indexed_depth(unsigned bpp) { return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8; }

// Files whose buffer the file's size does not bound: run-length coded ones
// by design (RLE24 among them), and indexed files of a compression the
// reader refuses only after making their buffer (which the caller then
// deletes untouched).
bool is_unbounded(const Declared& d) {
    if (is_indexed_depth(d.bpp)) return d.compression != static_cast<uint32_t>(kCompressionNone);
    return d.compression != static_cast<uint32_t>(kCompressionNone) && d.compression != 1 && d.compression != 2 &&
           d.compression != static_cast<uint32_t>(kCompressionBitfields) && d.compression != 6;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // First use of the logger, the stream and the folder outside the measurement.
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
    if (is_unbounded(d) && (!d.sizes || d.width * d.height > kRlePixelCap)) return 0;
    // PNG and JPEG streams: their decoders' memory and their compression
    // ratio follow other rules, checked by the embedded target.
    if (d.embedded) return 0;

    std::string path = ozu_fuzz::write_scratch_file("input.bmp", data, size);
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
        OZU_FUZZ_CHECK(!keys.empty(), "failure %d without a message key", rc);
    }
    if (!d.header) OZU_FUZZ_CHECK(rc == -1 && buffer == nullptr, "no BMP header, result %d", rc);

    if (buffer != nullptr) {
        unsigned long long w = buffer->Width(), h = buffer->Height(), stride = buffer->Stride();
        OZU_FUZZ_CHECK(buffer->Format() == IF_RGB || buffer->Format() == IF_Indexed, "format %d", buffer->Format());
        OZU_FUZZ_CHECK(w >= kMinSide && w <= kMaxSide && h >= kMinSide && h <= kMaxSide && w * h <= kMaxPixels,
                       "buffer of %llu x %llu", w, h);
        if (d.sizes)
            OZU_FUZZ_CHECK(w == d.width && h == d.height, "buffer %llu x %llu for a file of %llu x %llu", w, h, d.width,
                           d.height);
        OZU_FUZZ_CHECK(buffer->NumberOfColors() >= 0 && buffer->NumberOfColors() <= 256, "%d colours",
                       buffer->NumberOfColors());
        OZU_FUZZ_CHECK(buffer->LockedRows() == 0, "%zu rows left locked", buffer->LockedRows());
        if (ozu_fuzz::alloc_meter_available()) {
            unsigned long long allowed = stride * h + kBufferBytesPerRow * h + kBufferSlabBytes + kReadAheadBytes +
                                         kScratchRows * 4 * w + kConstantBytes;
            OZU_FUZZ_CHECK(peak <= allowed, "held %zu bytes for a %llu x %llu buffer (allowed %llu)", peak, w, h,
                           allowed);
        }
        if (!is_unbounded(d))
            OZU_FUZZ_CHECK(stride * h <= kMaxExpansion * size + 4 * stride,
                           "a buffer of %llu bytes for a %zu-byte file that is not run-length coded", stride * h, size);
        // Every row can be locked and read in full.
        unsigned sum = 0;
        for (unsigned y = 0; y < h; ++y) {
            const unsigned char* row = buffer->Lock(y, 1);
            OZU_FUZZ_CHECK(row != nullptr, "row %u cannot be locked", y);
            for (unsigned long long i = 0; i < stride; ++i) sum += row[i];
            buffer->Unlock(row);
        }
        OZU_FUZZ_CHECK(buffer->LockedRows() == 0, "rows left locked after reading back");
        (void)sum;
        delete buffer;
    } else if (ozu_fuzz::alloc_meter_available()) {
        // Refused before a buffer existed: only the constant part.
        OZU_FUZZ_CHECK(peak <= kConstantBytes, "held %zu bytes without making a buffer", peak);
    }
    return 0;
}
