// The write path: an image of fuzzed size, format, resolution, palette and
// pixels through write_BMP_file into the scratch folder, read back with
// read_BMP_file. Input: format selector, width, height, flags (bit 0: the
// destination exists already; bit 1: a 256th palette entry; bit 2: a wide
// image), resolution, palette size, then palette entries (3 bytes each) and
// pixel bytes (a pattern once the input runs out).
//
// Properties: an image the format can hold is written (result 0, nothing
// reported, the file exactly as long as its header says, no temporary file
// left) and reads back with the same pixels, palette and resolution, or is
// refused by the reader as too small; anything else is refused with its key
// and result -1, leaving the folder as it was (an existing destination
// untouched).
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "fuzz_env.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const ImageFormat kFormats[] = {IF_RGB,     IF_Gray,    IF_Mono,    IF_Indexed, IF_RGB,
                                IF_Gray,    IF_Mono,    IF_Indexed, IF_Format0, IF_Format1,
                                IF_Format2, IF_Format4, IF_Format7, IF_Format9, IF_Format10};
const unsigned kSideSpan = 70;   // sides 0 to 69
const unsigned kWideBase = 170;  // wide images: 170 to 2210 pixels
const unsigned kWideStep = 8;
const std::size_t kParameterBytes = 6;
const char kOldContent[] = "an older file at the destination";
const int kDefaultReadResolution = 200;

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_at(kParameterBytes) {}
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : static_cast<uint8_t>(m_at++ * 37); }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
};

bool is_written_format(ImageFormat f) { return f == IF_RGB || f == IF_Gray || f == IF_Mono || f == IF_Indexed; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned row_bytes(ImageFormat f, unsigned width, unsigned stride) {
    unsigned pixels = f == IF_RGB ? 3 * width : (f == IF_Mono ? stride : width);
    return (pixels + 3) / 4 * 4;
}

unsigned palette_entries(ImageFormat f, const BitmapBuffer& image) {
    return f == IF_Gray ? 256 : f == IF_Mono ? 2 : f == IF_Indexed ? image.NumberOfColors() : 0;
}

void check_palette(const BitmapBuffer& back, const std::vector<rgb_color>& expected) {
    OZU_FUZZ_CHECK(back.NumberOfColors() == static_cast<int>(expected.size()), "%d colours read back, %zu written",
                   back.NumberOfColors(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const rgb_color& c = (*back.Palette())[i];
        OZU_FUZZ_CHECK(c.r == expected[i].r && c.g == expected[i].g && c.b == expected[i].b,
                       "palette entry %zu differs", i);
    }
}

// The pixel value the reader must give back at (x, y) of the written image.
unsigned expected_pixel(const BitmapBuffer& image, unsigned x, unsigned y, unsigned channel) {
    const unsigned char* row = image.Row(y);
    switch (image.Format()) {
    case IF_RGB: return row[3 * x + channel];
    case IF_Mono: return (row[x / 8] >> (7 - x % 8)) & 1;
    default: return row[x];
    }
}

void check_read_back(const std::string& path, const BitmapBuffer& image) {
    ozu_fuzz::clear_reported_keys();
    BitmapBuffer* back = nullptr;
    int rc = read_BMP_file(const_cast<char*>(path.c_str()), &back, nullptr);
    unsigned w = image.Width(), h = image.Height();
    if (w < kMinSide || h < kMinSide) {
        OZU_FUZZ_CHECK(rc == -1 && ozu_fuzz::was_reported("##err_image_too_small##"),
                       "a %u x %u file read back with result %d", w, h, rc);
        delete back;
        return;
    }
    OZU_FUZZ_CHECK(rc == 0 && back != nullptr, "our own %u x %u file (format %d) read back with result %d", w, h,
                   image.Format(), rc);
    OZU_FUZZ_CHECK(back->Width() == w && back->Height() == h, "size changed");
    bool rgb = image.Format() == IF_RGB;
    OZU_FUZZ_CHECK(back->Format() == (rgb ? IF_RGB : IF_Indexed), "read back as format %d", back->Format());
    int res = image.Resolution();
    int want = res > 0 ? res : kDefaultReadResolution;
    OZU_FUZZ_CHECK(back->Resolution() == want, "resolution %d read back as %d", res, back->Resolution());

    std::vector<rgb_color> palette;
    if (image.Format() == IF_Gray)
        for (unsigned i = 0; i < 256; ++i) palette.emplace_back(i, i, i);
    if (image.Format() == IF_Mono) palette = {rgb_color(0, 0, 0), rgb_color(255, 255, 255)};
    if (image.Format() == IF_Indexed)
        for (int i = 0; i < image.NumberOfColors(); ++i) palette.push_back((*image.Palette())[i]);
    check_palette(*back, palette);

    unsigned channels = rgb ? 3 : 1;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* got = back->Row(y);
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < channels; ++c)
                OZU_FUZZ_CHECK(got[channels * x + c] == expected_pixel(image, x, y, c),
                               "format %d %u x %u: pixel (%u, %u) channel %u is %u, written %u", image.Format(), w, h,
                               x, y, c, got[channels * x + c], expected_pixel(image, x, y, c));
    }
    delete back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) return 0;
    ImageFormat format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    // A wide image's rows are long enough to go to the file straight from
    // their locked copies rather than through the stream's buffer.
    unsigned width = (data[3] & 4) != 0 ? kWideBase + kWideStep * data[1] : data[1] % kSideSpan;
    unsigned height = data[2] % kSideSpan;
    bool existing = (data[3] & 1) != 0;
    int resolution = static_cast<int>(data[4]) * 5 - 40;
    int colors = data[5] + ((data[3] & 2) != 0 ? 1 : 0);

    Input in(data, size);
    ozu_palette palette;
    for (int i = 0; i < colors; ++i) {
        uint8_t r = in.next(), g = in.next(), b = in.next();
        palette.push_back(rgb_color(r, g, b));
    }
    // Every format may come with a palette (a true-colour file read with a
    // colour table has one); only the indexed one writes its own.
    BitmapBuffer image(width, height, 0, format, resolution, colors, &palette, false);
    for (unsigned y = 0; y < height; ++y) {
        unsigned char* row = image.Row(y);
        for (unsigned i = 0; i < image.Stride(); ++i) row[i] = in.next();
    }

    ozu_fuzz::clear_scratch_dir();
    std::string path = ozu_fuzz::scratch_dir() + "/out.bmp";
    if (existing)
        ozu_fuzz::write_scratch_file("out.bmp", reinterpret_cast<const uint8_t*>(kOldContent), sizeof kOldContent - 1);
    ozu_fuzz::clear_reported_keys();
    int fd_before = ozu_fuzz::lowest_free_fd();
    int rc = write_BMP_file(const_cast<char*>(path.c_str()), &image, nullptr);
    OZU_FUZZ_CHECK(ozu_fuzz::lowest_free_fd() == fd_before, "a descriptor was left open (result %d)", rc);
    OZU_FUZZ_CHECK(image.LockedRows() == 0, "%zu rows left locked", image.LockedRows());

    bool empty = width == 0 || height == 0;
    bool refused_format = !is_written_format(format);
    if (empty || refused_format || (format == IF_Indexed && colors == 0)) {
        OZU_FUZZ_CHECK(rc == -1, "format %d %u x %u with %d colours: result %d", format, width, height, colors, rc);
        bool keyed = (empty && ozu_fuzz::was_reported("##err_image_too_small##")) ||
                     (refused_format && ozu_fuzz::was_reported("##err_unsupported_image_format##")) ||
                     (!empty && !refused_format && ozu_fuzz::was_reported("##err_write_file##"));
        OZU_FUZZ_CHECK(keyed, "format %d %u x %u with %d colours refused without its key", format, width, height,
                       colors);
        std::vector<std::string> left = ozu_fuzz::scratch_entries();
        if (existing) {
            OZU_FUZZ_CHECK(left.size() == 1 && left[0] == "out.bmp", "the folder changed after a refusal");
            OZU_FUZZ_CHECK(slurp(path) == kOldContent, "a refused write changed the existing destination");
        } else {
            OZU_FUZZ_CHECK(left.empty(), "a refused write left %s", left.front().c_str());
        }
        return 0;
    }

    OZU_FUZZ_CHECK(rc == 0, "format %d %u x %u with %d colours: result %d", format, width, height, colors, rc);
    OZU_FUZZ_CHECK(ozu_fuzz::reported_keys().empty(), "a written file reported %s",
                   ozu_fuzz::reported_keys().front().c_str());
    std::vector<std::string> left = ozu_fuzz::scratch_entries();
    OZU_FUZZ_CHECK(left.size() == 1 && left[0] == "out.bmp", "the folder holds %zu entries after a write", left.size());
    unsigned long long expected_size =
        kHeadersSize + 4ull * palette_entries(format, image) + 1ull * height * row_bytes(format, width, image.Stride());
    OZU_FUZZ_CHECK(slurp(path).size() == expected_size, "file of %zu bytes, expected %llu", slurp(path).size(),
                   expected_size);
    check_read_back(path, image);
    return 0;
}
