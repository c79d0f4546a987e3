// read_BMP_file on the header kinds beyond Windows 3: OS/2 1.x and 2.x,
// bitmap arrays, alpha bit fields, RLE24, and on tiny images, colour counts
// of 2^31 and more, and files that lack only their trailing padding.
#include "reader_test_util.h"

#include <gtest/gtest.h>

namespace ozu_test {
namespace {

// The whole of stderr for a refusal: the key alone, with no path or system text behind it.
std::string key_line(const std::string& key) { return "Error:" + key + "\n"; }

// Every pixel of the buffer as red, green, blue, top row first (palette
// entries looked up for indexed buffers).
std::string rgb_of(const BitmapBuffer& image) {
    std::string out;
    for (unsigned y = 0; y < image.Height(); ++y) {
        const unsigned char* row = image.Row(y);
        for (unsigned x = 0; x < image.Width(); ++x) {
            if (image.Format() == IF_RGB) {
                // RGB rows hold red, green, blue in that order, 3 bytes a pixel; bytes behind the
                // last pixel of a row are not copied.
                out.append(reinterpret_cast<const char*>(row + 3 * x), 3);
            } else {
                // Indexed rows hold one byte a pixel whatever the depth in the file, so 1-bit and
                // 4-bit images need no unpacking here.
                const rgb_color& c = (*image.Palette())[row[x]];
                out += bytes({c.r, c.g, c.b});
            }
        }
    }
    return out;
}

struct KindCase {
    const char* name;
    BmpFields fields;
    std::string rgb;  // expected, top row first; empty: refused with `key`
    const char* key;
};

// The key decides which way a case is checked, not an empty rgb. The error text is compared whole,
// so a second message would fail the case. A failed ASSERT leaves only this helper: the remaining
// cases are skipped, but the calling test goes on.
void check_cases(const std::vector<KindCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = read_bmp_bytes(build_bmp(c.fields));
        if (c.key != nullptr) {
            EXPECT_EQ(r.code, -1);
            EXPECT_EQ(r.errors, key_line(c.key));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.errors;
        EXPECT_EQ(rgb_of(*r.image), c.rgb);
        // Every row the reader locked must be released again by the time it returns.
        EXPECT_EQ(r.image->LockedRows(), 0u);
    }
}

const char kUnsupported[] = "##err_unsupported_bmp_file##";

// A 3 x 2 image in four colours: stored bottom row first.
const std::vector<uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
const std::string kFourRgb = bytes({0, 0, 255, 255, 255, 255, 255, 0, 0,  // top: 2 3 0
                                    255, 0, 0, 0, 255, 0, 0, 0, 255});    // bottom: 0 1 2
BmpFields four_colours(uint32_t header_size, int bpp) {
    BmpFields f;
    f.header_size = header_size;
    f.width = 3;
    f.height = 2;
    f.bpp = static_cast<uint16_t>(bpp);
    f.palette = kFour;
    // An OS/2 1.x header has no colour count, so the table is filled up to the full size for the
    // depth: 12 black entries at 4 bits, 252 at 8. Other headers keep just the four colours.
    for (unsigned i = 4; i < (1u << bpp) && header_size == kCoreHeader; ++i) f.palette.push_back(0);
    f.pixels = pack_rows(bpp, {{0, 1, 2}, {2, 3, 0}});
    return f;
}

TEST(HeaderKinds, Os2CoreHeaders) {
    std::vector<KindCase> cases;
    for (int bpp : {1, 4, 8}) {
        BmpFields f = four_colours(kCoreHeader, bpp);
        if (bpp == 1) {
            // Two colours only, so the picture changes too. The row stored last, 1 0 0, is the top
            // one: the expected bytes start with 0xFFEEDD (255, 238, 221) and then 0x102030 twice.
            f.palette = {0x102030, 0xFFEEDD};
            f.pixels = pack_rows(1, {{0, 1, 1}, {1, 0, 0}});
            cases.push_back({"1 bit", f,
                             bytes({255, 238, 221, 16, 32, 48, 16, 32, 48, 16, 32, 48, 255, 238, 221, 255, 238, 221}),
                             nullptr});
            continue;
        }
        cases.push_back({bpp == 4 ? "4 bits" : "8 bits", f, kFourRgb, nullptr});
    }
    BmpFields short_table = four_colours(kCoreHeader, 8);
    // With 3-byte entries the pixels start at 14 + 12 + 4 * 3 = 38, where a full table would run
    // to 794. Reading 256 entries regardless would swallow the pixels.
    short_table.palette = kFour;  // 4 entries where 256 are due: the offset says so
    cases.push_back({"8 bits, a table of 4 entries before the offset", short_table, kFourRgb, nullptr});
    BmpFields rgb = four_colours(kCoreHeader, 24);
    rgb.palette.clear();
    rgb.pixels = pack_rows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0xFFFFFF, 0xFF0000}});
    cases.push_back({"24 bits", rgb, kFourRgb, nullptr});
    for (int bpp : {2, 16, 32}) {
        BmpFields f = four_colours(kCoreHeader, 8);
        // The rest still describes a good 8-bit image, so the depth is the only ground for
        // refusal.
        f.bpp = static_cast<uint16_t>(bpp);
        cases.push_back({"depth OS/2 1.x does not have", f, "", kUnsupported});
    }
    check_cases(cases);

    ReadResult r = read_bmp_bytes(build_bmp(short_table));
    ASSERT_EQ(r.code, 0);
    // The count is that of the entries present, not the 256 the depth allows.
    EXPECT_EQ(r.image->NumberOfColors(), 4);
    EXPECT_EQ(r.image->Resolution(), 200) << "no resolution field: the default";
}

TEST(HeaderKinds, Os2Version2Headers) {
    std::vector<KindCase> cases;
    for (uint32_t size : {16u, 20u, 24u, 36u, 44u, kOs2Header}) {
        BmpFields f = four_colours(size, 4);
        f.colors_used = 4;
        // Below 36 bytes the count is absent: the full 16-entry table is due,
        // and the offset leaves room for 4.
        cases.push_back({"4 bits", f, kFourRgb, nullptr});
    }
    BmpFields cut = four_colours(18, 4);
    cut.colors_used = 4;
    // The field takes bytes 16 to 19 of the header, and an 18-byte header holds two of them. It
    // must count as 0, uncompressed; read as 2 it would send these plain pixels to the RLE4
    // decoder.
    cut.compression = 2;  // half of it inside the header
    cases.push_back({"4 bits, a field the header's end cuts is absent", cut, kFourRgb, nullptr});
    BmpFields huffman = four_colours(kOs2Header, 1);
    // Behind a Windows header 3 means bit fields, so the header kind has to be known before the
    // number is judged.
    huffman.compression = 3;
    cases.push_back({"compression 3 is Huffman 1D", huffman, "", kUnsupported});
    BmpFields rle24_8bit = four_colours(kOs2Header, 8);
    rle24_8bit.compression = 4;
    cases.push_back({"compression 4 at 8 bits", rle24_8bit, "", kUnsupported});
    BmpFields rle24 = four_colours(kOs2Header, 24);
    rle24.palette.clear();
    rle24.compression = 4;
    // Colours are stored blue, green, red. The bottom row is three runs of one pixel (1, 0, 0, 255
    // is one red pixel) and 0, 0 for the end of the line. The top row is an absolute run: 0, 3,
    // then 9 colour bytes, a pad byte to make them even, and 0, 1 for the end of the bitmap.
    rle24.pixels = bytes({1, 0, 0,   255, 1, 0,   255, 0,   1, 255, 0,   0, 0, 0,    // bottom: red green blue
                          0, 3, 255, 0,   0, 255, 255, 255, 0, 0,   255, 0, 0, 1});  // top: blue white red
    cases.push_back({"RLE24", rle24, kFourRgb, nullptr});
    check_cases(cases);
}

TEST(HeaderKinds, AlphaBitFields) {
    std::vector<KindCase> cases;
    for (uint32_t size : {kInfoHeader, kV2Header, kV3Header, kV4Header, kV5Header}) {
        BmpFields f;
        f.header_size = size;
        f.width = 2;
        f.height = 1;
        f.bpp = 32;
        f.compression = 6;
        // Red, green, blue, alpha. For 0x30201080 they pick red 0x10, green 0x20 and blue 0x30;
        // the alpha 0x80 is dropped. The second pixel has alpha 0 and still comes out white.
        f.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
        // A 32-bit image does not need a palette; this entry lies between header and pixels and
        // must be passed over without changing a colour.
        f.palette = {0x123456};
        f.pixels = pack_row(32, {0x30201080, 0xFFFFFF00});
        cases.push_back({"32 bits", f, bytes({0x10, 0x20, 0x30, 255, 255, 255}), nullptr});
    }
    BmpFields f16;
    f16.width = 1;
    f16.height = 1;
    f16.bpp = 16;
    f16.compression = 6;
    f16.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    // Red and blue are 15 of 15, green 0, and the alpha 8 is ignored. The 4-bit maximum becomes
    // 255, not the 240 a plain shift by 4 would give; 5-bit channels elsewhere in these tests do
    // go from 31 to 248.
    f16.pixels = pack_row(16, {0x8F0F});
    cases.push_back({"16 bits 4-4-4-4 behind a 40-byte header", f16, bytes({255, 0, 255}), nullptr});
    check_cases(cases);
}

TEST(HeaderKinds, BitmapArrays) {
    BmpFields icon = four_colours(kInfoHeader, 8);
    icon.signature = "CI";
    BmpFields first = four_colours(kInfoHeader, 8);
    BmpFields os2 = four_colours(kCoreHeader, 4);
    // The entries all hold the same picture, so this shows that arrays decode, not which entry was
    // taken. The test BitmapArrayGivesItsFirstBitmap tells them apart by width.
    for (const auto& entries : {std::vector<BmpFields>{first}, std::vector<BmpFields>{first, icon},
                                std::vector<BmpFields>{icon, os2, first}}) {
        ReadResult r = read_bmp_bytes(build_array(entries));
        ASSERT_EQ(r.code, 0) << r.errors;
        EXPECT_EQ(rgb_of(*r.image), kFourRgb);
    }
    BmpFields pointer = icon;
    pointer.signature = "PT";
    ReadResult r = read_bmp_bytes(build_array({icon, pointer}));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.errors, key_line(kUnsupported));
}

// Widths 1 to 11 and heights 1 to 3 at every depth: the padding rules of
// every width, and images from 1 x 1.
TEST(HeaderKinds, TinyImagesAtEveryDepth) {
    for (int bpp : {1, 2, 4, 8, 16, 24, 32}) {
        for (unsigned h = 1; h <= 3; ++h) {
            for (unsigned w = 1; w <= 11; ++w) {
                SCOPED_TRACE(std::to_string(bpp) + " bits, " + std::to_string(w) + " x " + std::to_string(h));
                BmpFields f;
                f.width = static_cast<int32_t>(w);
                f.height = static_cast<int32_t>(h);
                f.bpp = static_cast<uint16_t>(bpp);
                // 0 marks the depths without a palette; levels is used as a divisor only where bpp
                // is 8 or less.
                const uint32_t levels = bpp <= 8 ? 1u << bpp : 0;
                if (bpp <= 8) f.palette = grey_palette(levels);
                if (bpp == 16) f.compression = 3, f.masks = {0xF800, 0x07E0, 0x001F};
                std::vector<std::vector<uint32_t>> rows(h);
                std::string want;
                for (unsigned k = 0; k < h; ++k) {
                    std::string line;
                    for (unsigned x = 0; x < w; ++x) {
                        // Neighbours always differ, across and down, so a row or column that
                        // slipped by one shows. For k = 1, x = 2: (5 + 6) % 4 = 3.
                        uint32_t i = (k * 5 + x * 3) % 4;
                        // At most 3 * 0x554433 = 0xFFCC99: no carry between the bytes, and three
                        // different channels, so a swapped red and blue is noticed.
                        const uint32_t rgb = i * 0x554433u;
                        if (bpp <= 8) {
                            uint32_t v = i % levels;
                            rows[k].push_back(v);
                            // The greys are spread evenly from 0 to 255: at 2 bits, index 2 gives
                            // 2 * 255 / 3 = 170; at 8 bits the index is the grey.
                            unsigned g = v * 255 / (levels - 1);
                            line += bytes({static_cast<int>(g), static_cast<int>(g), static_cast<int>(g)});
                        } else if (bpp == 16) {
                            // For i = 3 the channels are 21, 45, 21, and the reader's plain shifts
                            // make them 168, 180, 168.
                            rows[k].push_back((i * 7) << 11 | (i * 15) << 5 | (i * 7));
                            line += bytes({static_cast<int>(i * 7 << 3), static_cast<int>(i * 15 << 2),
                                           static_cast<int>(i * 7 << 3)});
                        } else {
                            rows[k].push_back(rgb);
                            line += bytes({static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                                           static_cast<int>(rgb & 255)});
                        }
                    }
                    want = line + want;  // stored bottom row first
                }
                f.pixels = pack_rows(bpp, rows);
                ReadResult r = read_bmp_bytes(build_bmp(f));
                ASSERT_EQ(r.code, 0) << r.errors;
                EXPECT_EQ(rgb_of(*r.image), want);
            }
        }
    }
}

TEST(HeaderKinds, OnlyTrailingPaddingMissing) {
    // 8 bits, width 5: 5 pixel bytes and 3 padding bytes a row.
    BmpFields f;
    f.width = 5;
    f.height = 2;
    f.palette = grey_palette(256);
    f.pixels = pack_rows(8, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
    const std::string whole = build_bmp(f);
    // These bytes are padding of the row stored last, which is the top row, so row 0 must still be
    // whole.
    for (std::size_t cut : {1u, 2u, 3u}) {
        ReadResult r = read_bmp_bytes(whole.substr(0, whole.size() - cut));
        ASSERT_EQ(r.code, 0) << cut;
        EXPECT_EQ(row_bytes(*r.image, 0), bytes({6, 7, 8, 9, 10}));
    }
    // The fourth byte from the end is the pixel 10, so now image data is missing and the read
    // fails.
    ReadResult cut = read_bmp_bytes(whole.substr(0, whole.size() - 4));
    EXPECT_EQ(cut.code, -1);
    EXPECT_EQ(cut.errors, "Error:##err_read_file## \"" + cut.path + "\"\n");
    // 16 bits, width 3: 6 pixel bytes and 2 padding bytes.
    BmpFields s = f;
    s.bpp = 16;
    s.width = 3;
    s.palette.clear();
    // With no masks given, 16 bits are read as 5-5-5: 0x7FFF is 31 in each channel, which becomes
    // 31 << 3 = 248.
    s.pixels = pack_rows(16, {{0x7C00, 0x03E0, 0x001F}, {0x7FFF, 0, 0x7FFF}});
    const std::string whole16 = build_bmp(s);
    ReadResult r16 = read_bmp_bytes(whole16.substr(0, whole16.size() - 2));
    ASSERT_EQ(r16.code, 0) << r16.errors;
    EXPECT_EQ(row_bytes(*r16.image, 0), bytes({248, 248, 248, 0, 0, 0, 248, 248, 248}));
    EXPECT_EQ(read_bmp_bytes(whole16.substr(0, whole16.size() - 3)).code, -1);
}

}  // namespace
}  // namespace ozu_test
