// read_BMP_file: refusals, size limits, colour counts, offsets, masks,
// header sizes, orientation, cancellation.
#include "reader_test_util.h"
#include "row_workers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace ozu_test {
namespace {

// The value at stored row k, pixel x is (k * 7 + x) % modulo, so neighbouring rows start at
// different values and a misplaced row shows. A modulo of 2^bpp keeps each value within its depth:
// with 16, row 7 starts at 49 % 16 = 1.
std::vector<std::vector<uint32_t>> ramp(unsigned width, unsigned height, uint32_t modulo) {
    std::vector<std::vector<uint32_t>> rows(height);
    for (unsigned k = 0; k < height; ++k)
        for (unsigned x = 0; x < width; ++x) rows[k].push_back((k * 7 + x) % modulo);
    return rows;
}

// An 8-bit file of the given size; RLE8 with an empty stream, so even the
// largest image takes a few bytes on disk.
std::string rle_file(int32_t width, int32_t height) {
    BmpFields s;
    s.width = width;
    s.height = height;
    s.compression = 1;
    s.palette = grey_palette(256);
    // The pair 0, 1 is the end-of-bitmap code, so the stream is complete although it sets no
    // pixel.
    s.pixels = bytes({0, 1});
    return build_bmp(s);
}

// The two forms match what the reader prints with and without a detail; the detail is put in
// quotes after one space, which PipesAreReadInFileOrder relies on to cut it off.
std::string key_line(const std::string& key) { return "Error:" + key + "\n"; }
std::string key_line(const std::string& key, const std::string& detail) {
    return "Error:" + key + " \"" + detail + "\"\n";
}

// Each case spoils a copy of one readable file, then checks the return code, the printed error,
// the logged reason and whether a buffer comes back.
TEST(ReadDriver, Refusals) {
    BmpFields good;
    good.palette = grey_palette(256);
    // 8 x 8 pixels at one byte each make 64 bytes; rows of 8 bytes need no padding.
    good.pixels = pack_rows(8, ramp(8, 8, 256));
    BmpFields depth3 = good;
    depth3.bpp = 3;
    BmpFields depth48 = good;
    depth48.bpp = 48;
    BmpFields depth0 = good;
    depth0.bpp = 0;
    // Two things are wrong with this file, the depth and a width of 0. The case expects the size
    // message, which pins the size check before the depth check.
    BmpFields small_depth3 = depth3;
    small_depth3.width = 0;
    small_depth3.height = 4;
    BmpFields cut_table = good;
    cut_table.pixels.clear();
    // The two headers take 14 + 40 = 54 bytes. The cut leaves 100 whole table entries of four
    // bytes and half of the next, so the file ends inside the table.
    std::string cut_table_file = build_bmp(cut_table).substr(0, 54 + 100 * 4 + 2);
    BmpFields masks = good;
    masks.bpp = 16;
    masks.compression = 3;
    masks.palette.clear();
    // Eight bytes behind the headers hold two of the three 32-bit masks.
    std::string cut_masks_file = build_bmp(masks).substr(0, 54 + 8);
    BmpFields indexed_bitfields = good;
    indexed_bitfields.compression = 3;
    indexed_bitfields.masks = {0xE0, 0x1C, 0x03};
    BmpFields compression7 = good;
    compression7.compression = 7;
    BmpFields negative_count_no_offset = good;
    // With offset 0 the start of the pixels has to come from the colour count, and this count puts
    // it far past the end. FormatPaletteAndResolution reads the same count without trouble where
    // the file gives an offset.
    negative_count_no_offset.colors_used = 0xFFFFFFFFu;
    negative_count_no_offset.offset = 0;
    BmpFields short_pixels = good;
    // One byte less than the 64 that the rows need.
    short_pixels.pixels.resize(63);
    BmpFields tiny_claims_huge = good;
    // 40000 x 10000 is the largest area that SizeLimits accepts, so only the missing pixel bytes
    // can refuse this file. The case expects no buffer: the file's length has to be checked before
    // 400 MB are allocated.
    tiny_claims_huge.width = 40000;
    tiny_claims_huge.height = 10000;
    tiny_claims_huge.palette = {0, 0xFFFFFF};
    tiny_claims_huge.pixels = "xx";
    BmpFields cut_rle = good;
    cut_rle.compression = 1;
    // A run of four pixels of value 1, then the delta code 0, 2 with only one of its two distance
    // bytes.
    cut_rle.pixels = bytes({4, 1, 0, 2, 1});
    BmpFields offset_beyond = good;
    offset_beyond.offset = 100000;

    const struct {
        const char* name;
        std::string file;
        std::string key;
        // Failures to read name the file in their detail; refusals of the format or size print the
        // key alone.
        bool detail_is_path;
        int code;
        // True where the refusal comes after the buffer was made, as with an unusable compression
        // for indexed pixels or a broken RLE stream. The caller then gets an image along with the
        // error code.
        bool buffer_held;
        const char* reason;  // the rule that refused the file, as the log names it
    } cases[] = {
        {"header cut short", build_bmp(good).substr(0, 53), "##err_unsupported_bmp_file##", false, -1, false,
         "kNoBitmapHeader"},
        {"signature not BM", "BA" + build_bmp(good).substr(2), "##err_unsupported_bmp_file##", false, -1, false,
         "kNoBitmapHeader"},
        {"depth 0", build_bmp(depth0), "##err_unsupported_bmp_file##", false, -1, false, "kDepthUnsupported"},
        {"depth 3", build_bmp(depth3), "##err_unsupported_bmp_file##", false, -1, false, "kDepthUnsupported"},
        {"depth 48", build_bmp(depth48), "##err_unsupported_bmp_file##", false, -1, false, "kDepthUnsupported"},
        {"size before depth", build_bmp(small_depth3), "##err_image_too_small##", false, -1, false, "kWidthTooSmall"},
        {"colour table cut short", cut_table_file, "##err_unsupported_bmp_file##", false, -1, false, "kPaletteCut"},
        {"masks cut short", cut_masks_file, "##err_read_file##", true, -3, false, "kMasksCut"},
        {"indexed with bit fields", build_bmp(indexed_bitfields), "##err_unsupported_bmp_file##", false, -1, true,
         "kIndexedCompression"},
        {"indexed with compression 7", build_bmp(compression7), "##err_unsupported_bmp_file##", false, -1, true,
         "kIndexedCompression"},
        {"colour count 2^32 - 1 and no offset: pixels past the end", build_bmp(negative_count_no_offset),
         "##err_read_file##", true, -1, false, "kPixelsCut"},
        {"pixel data cut short", build_bmp(short_pixels), "##err_read_file##", true, -1, false, "kPixelsCut"},
        {"a few bytes claiming 400 megapixels", build_bmp(tiny_claims_huge), "##err_read_file##", true, -1, false,
         "kPixelsCut"},
        {"offset beyond the end", build_bmp(offset_beyond), "##err_read_file##", true, -1, false, "kPixelsCut"},
        {"RLE stream cut short", build_bmp(cut_rle), "##err_read_file##", true, -1, true, "kRowsUnreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before the read, since the reason is logged during it.
        LogCapture log(log4cplus::INFO_LOG_LEVEL);
        ReadResult r = read_bmp_bytes(c.file);
        EXPECT_EQ(r.code, c.code);
        const std::vector<std::string> texts = log.texts();
        // The logged reason tells apart refusals that print the same key: a missing header and an
        // unsupported depth both print ##err_unsupported_bmp_file##.
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.key + " \"" + c.reason + "\""), texts.end())
            << (texts.empty() ? std::string("nothing logged") : texts.front());
        EXPECT_EQ(r.errors, c.detail_is_path ? key_line(c.key, r.path) : key_line(c.key));
        EXPECT_EQ(r.image != nullptr, c.buffer_held);
        if (r.image) {
            // A failed read that still hands back a buffer must have released every row it locked.
            EXPECT_EQ(r.image->LockedRows(), 0u);
        }
    }
}

TEST(ReadDriver, UnopenablePaths) {
    TempDir dir;
    LogCapture log(log4cplus::INFO_LOG_LEVEL);
    ReadResult missing = read_bmp_path(dir.file("missing.bmp"));
    EXPECT_EQ(missing.code, -3);
    // Here the detail is the system's error text, not the path as with ##err_read_file##.
    EXPECT_EQ(missing.errors, key_line("##err_open_file##", "No such file or directory"));
    EXPECT_EQ(missing.image, nullptr);
    const std::vector<std::string> texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "##err_open_file## \"kOpenFailed\""), texts.end());
    // A folder opens and then cannot be read as a header.
    ReadResult folder = read_bmp_path(dir.path());
    EXPECT_EQ(folder.code, -1);
    EXPECT_EQ(folder.errors, key_line("##err_unsupported_bmp_file##"));
}

// Each side may be up to 40000 and the area up to 400 million pixels: 20001 x 20000 is 400,020,000
// and refused, although both sides are allowed. A size that breaks both rules, such as 0 x 50000,
// is reported as too large, and so is a negative width.
TEST(ReadDriver, SizeLimits) {
    const struct {
        int32_t width;
        // A negative height marks a top-down file; its magnitude is what the limits apply to.
        // INT32_MIN is in the list because its magnitude does not fit in an int32_t.
        int32_t height;
        const char* key;  // null: read
    } cases[] = {
        {8, 8, nullptr},
        {8, -8, nullptr},
        {1, 1, nullptr},
        {1, -1, nullptr},
        {7, 100, nullptr},
        {100, 7, nullptr},
        {0, 0, "##err_image_too_small##"},
        {0, 8, "##err_image_too_small##"},
        {8, 0, "##err_image_too_small##"},
        {40000, 8, nullptr},
        {8, 40000, nullptr},
        {40000, 10000, nullptr},
        {40000, 10001, "##err_image_too_large##"},
        {20001, 20000, "##err_image_too_large##"},
        {40001, 8, "##err_image_too_large##"},
        {8, 40001, "##err_image_too_large##"},
        {0, 50000, "##err_image_too_large##"},
        {8, INT32_MIN, "##err_image_too_large##"},
        {-8, 8, "##err_image_too_large##"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The RLE file carries no rows, so a size at the limit is tested without writing 400 MB to
        // disk.
        ReadResult r = read_bmp_bytes(rle_file(c.width, c.height));
        if (c.key == nullptr) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.errors, "");
            ASSERT_NE(r.image, nullptr);
            EXPECT_EQ(r.image->Width(), static_cast<unsigned>(c.width));
            // INT32_MIN would overflow in this negation, but its case carries a key and takes the
            // other branch.
            EXPECT_EQ(r.image->Height(), static_cast<unsigned>(c.height < 0 ? -c.height : c.height));
        } else {
            EXPECT_EQ(r.code, -1);
            EXPECT_EQ(r.errors, key_line(c.key));
            EXPECT_EQ(r.image, nullptr);
        }
    }
}

TEST(ReadDriver, FormatPaletteAndResolution) {
    const struct {
        int bpp;
        // Zero stands for the full table at 8 bits and below (2, 4, 16 or 256 colours) and for no
        // table at the deeper depths.
        std::optional<uint32_t> colors_used;
        // Kept apart from colors_used because the header can claim 2^32 - 1 colours while the file
        // holds 256.
        unsigned table_entries;  // written to the file
        ImageFormat format;
        // Indexed images keep at most 2^bpp colours, so 20 entries at 4 bits give 16. Deeper
        // images keep at most 256, so 300 entries at 32 bits give 256.
        int colors;  // in the buffer
    } cases[] = {
        {1, 0, 2, IF_Indexed, 2},
        {2, 0, 4, IF_Indexed, 4},
        {4, 0, 16, IF_Indexed, 16},
        {8, 0, 256, IF_Indexed, 256},
        {8, 16, 16, IF_Indexed, 16},
        {8, 300, 300, IF_Indexed, 256},
        {1, 16, 16, IF_Indexed, 2},
        {4, 20, 20, IF_Indexed, 16},
        {24, 0, 0, IF_RGB, 0},
        {24, 2, 2, IF_RGB, 2},
        {16, 0, 0, IF_RGB, 0},
        {32, 300, 300, IF_RGB, 256},
        // Counts of 2^31 and more are limited like any other.
        {8, 0xFFFFFFFFu, 256, IF_Indexed, 256},
        {4, 0x80000000u, 16, IF_Indexed, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp) + " colours " + std::to_string(c.table_entries));
        BmpFields s;
        s.bpp = static_cast<uint16_t>(c.bpp);
        s.colors_used = c.colors_used;
        // The % 80 keeps every channel within its byte, so none carries into the next: i = 79
        // gives red 16 + 79 = 95, green 2 * 79 = 158 and blue 3 * 79 = 237.
        for (unsigned i = 0; i < c.table_entries; ++i) s.palette.push_back(0x010203u * (i % 80) + 0x100000u);
        // 3780 pixels per metre * 0.0254 is 96.01, which the buffer reports as 96 dpi.
        s.x_ppm = 3780;
        s.pixels = pack_rows(c.bpp, ramp(8, 8, c.bpp <= 8 ? (1u << c.bpp) : 0xFFFFFFu));
        ReadResult r = read_bmp_bytes(build_bmp(s));
        ASSERT_EQ(r.code, 0) << r.errors;
        EXPECT_EQ(r.image->Format(), c.format);
        // The buffer holds one byte per pixel for indexed images, even from 1-bit files, and three
        // for RGB: 8 pixels take 8 or 24 bytes.
        EXPECT_EQ(r.image->Stride(), c.format == IF_RGB ? 24u : 8u);
        EXPECT_EQ(r.image->Resolution(), 96);
        // This stops the test on a mismatch, because the loop below indexes the palette up to the
        // expected count.
        ASSERT_EQ(r.image->NumberOfColors(), c.colors);
        for (int i = 0; i < c.colors; ++i) {
            uint32_t want = s.palette[i];
            const rgb_color& got = (*r.image->Palette())[i];
            EXPECT_EQ(got.r, (want >> 16) & 0xFF);
            EXPECT_EQ(got.g, (want >> 8) & 0xFF);
            EXPECT_EQ(got.b, want & 0xFF);
        }
        if (c.bpp <= 8) {
            EXPECT_EQ(r.image->Row(7)[3], 3 % (1 << c.bpp));  // stored row 0, pixel 3
        }
    }
}

// Stored row 0 of ramp(8, 8, 16) at 4 bits lands in the bottom row.
void expect_4bit_ramp(const ReadResult& r) {
    // A failed ASSERT leaves only this helper; the caller's later blocks still run.
    ASSERT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(row_bytes(*r.image, 7), bytes({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(row_bytes(*r.image, 0), bytes({1, 2, 3, 4, 5, 6, 7, 8}));  // stored row 7: 49 % 16 = 1
}

TEST(ReadDriver, PixelOffsets) {
    BmpFields s;
    s.bpp = 4;
    s.palette = grey_palette(16);
    s.pixels = pack_rows(4, ramp(8, 8, 16));
    {
        SCOPED_TRACE("offset 0: rows right behind the table");
        BmpFields z = s;
        // The start has to be worked out from the headers and the table: 54 + 16 * 4 = 118.
        z.offset = 0;
        expect_4bit_ramp(read_bmp_bytes(build_bmp(z)));
    }
    {
        SCOPED_TRACE("a gap before the pixels");
        BmpFields g = s;
        // Filler read as pixels would show as value 5 throughout. The odd length also puts the
        // rows at an unaligned position.
        g.gap = std::string(37, '\x55');
        expect_4bit_ramp(read_bmp_bytes(build_bmp(g)));
    }
    {
        SCOPED_TRACE("offset 0 behind a table longer than the depth can use");
        BmpFields l = s;
        l.offset = 0;
        // Only 16 colours are usable at 4 bits, but the rows follow all 40 entries, at 54 + 160 =
        // 214. A start worked out from the limited count would read table bytes as pixels.
        l.palette = grey_palette(40);
        expect_4bit_ramp(read_bmp_bytes(build_bmp(l)));
    }
}

TEST(ReadDriver, HeaderSizesPlaceTableAndMasks) {
    // 16-bit 5-6-5 pixels with a two-entry table and 8-bit indexed pixels,
    // under every header size. Pixel (0, 0) of stored row 0 is checked.
    for (uint32_t hs : {kInfoHeader, kV2Header, kV3Header, kOs2Header, kV4Header, kV5Header}) {
        SCOPED_TRACE("header size " + std::to_string(hs));
        BmpFields t;
        t.header_size = hs;
        t.bpp = 16;
        t.compression = 3;
        // With the 40-byte header the masks lie between header and table, while the V2 and longer
        // Windows headers hold them inside. The table's position therefore depends on both header
        // size and compression.
        t.masks = {0xF800, 0x07E0, 0x001F};
        t.palette = {0x112233, 0x445566};
        std::vector<std::vector<uint32_t>> rows(8, std::vector<uint32_t>(8, 0x07E0));
        // One magenta pixel among green ones marks the first stored pixel, so rows read from a
        // wrong start do not match.
        rows[0][0] = 0xF81F;
        t.pixels = pack_rows(16, rows);
        // Compression 3 under OS/2's 64-byte header is Huffman 1D (refused
        // elsewhere); the header reads 5-5-5 rows.
        if (hs == kOs2Header) {
            t.compression = 0;
            t.masks.clear();
        }
        ReadResult r = read_bmp_bytes(build_bmp(t));
        ASSERT_EQ(r.code, 0) << r.errors;
        if (hs == kOs2Header) {
            // The same bits read as 5-5-5: 0xF81F has red 30, green 0 and blue 31, each times 8,
            // giving 240, 0, 248. 0x07E0 has red 1 and green 31, giving 8, 248, 0.
            EXPECT_EQ(row_bytes(*r.image, 7).substr(0, 6), bytes({240, 0, 248, 8, 248, 0}));
        } else {
            // Read as 5-6-5, 0xF81F has red and blue at 31, times 8 is 248. The green of 0x07E0 is
            // 63, and six bits are scaled by 4, giving 252.
            EXPECT_EQ(row_bytes(*r.image, 7).substr(0, 6), bytes({248, 0, 248, 0, 252, 0}));
        }
        ASSERT_EQ(r.image->NumberOfColors(), 2);
        EXPECT_EQ((*r.image->Palette())[1].r, 0x44);
        EXPECT_EQ((*r.image->Palette())[1].b, 0x66);

        BmpFields p;
        p.header_size = hs;
        // Three pure colours, so a table read from the wrong place or with red and blue swapped
        // fails the checks below.
        p.palette = {0xFF0000, 0x00FF00, 0x0000FF};
        p.pixels = pack_rows(8, ramp(8, 8, 3));
        ReadResult q = read_bmp_bytes(build_bmp(p));
        ASSERT_EQ(q.code, 0) << q.errors;
        ASSERT_EQ(q.image->NumberOfColors(), 3);
        EXPECT_EQ((*q.image->Palette())[0].r, 0xFF);
        EXPECT_EQ((*q.image->Palette())[2].b, 0xFF);
        EXPECT_EQ((*q.image->Palette())[2].r, 0);
    }
}

TEST(ReadDriver, HeaderSizesNoFormatHasAreRefused) {
    // 0 to 11, 13 to 15, and a header reaching past the end of the file:
    // never guessed at.
    for (uint32_t hs : {0u, 11u, 13u, 15u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(hs);
        BmpFields p;
        p.header_size = hs;
        p.palette = {0xFF0000, 0x00FF00};
        // Table and rows are well formed, which leaves the header size as the reason for the
        // refusal.
        p.pixels = pack_rows(8, ramp(8, 8, 2));
        ReadResult r = read_bmp_bytes(build_bmp(p));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.errors, key_line("##err_unsupported_bmp_file##"));
        EXPECT_EQ(r.image, nullptr);
    }
}

TEST(ReadDriver, MasksByCompression) {
    const struct {
        const char* name;
        int bpp;
        uint32_t compression;
        std::vector<uint32_t> masks;
        // Fields are moved to the top of a byte with zeros below, not stretched to 255: 0x7C1F as
        // 5-5-5 has red 31 and blue 31, giving 248, 0, 248. The two 32-bit cases share one pixel
        // value, so their different results come from the masks alone.
        uint32_t pixel;
        std::string rgb;
    } cases[] = {
        {"16 bits, no compression: 5-5-5", 16, 0, {}, 0x7C1F, bytes({248, 0, 248})},
        {"16 bits marked RLE8: rows as stored, 5-5-5", 16, 1, {}, 0x03E0, bytes({0, 248, 0})},
        {"16 bits, bit fields 5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F}, 0x07E0, bytes({0, 252, 0})},
        {"16 bits, bit fields blue on top", 16, 3, {0x001F, 0x07E0, 0xF800}, 0xF800, bytes({0, 0, 248})},
        {"32 bits, no compression", 32, 0, {}, 0x40302010, bytes({0x30, 0x20, 0x10})},
        {"32 bits, bit fields one byte up",
         32,
         3,
         {0xFF000000, 0xFF0000, 0xFF00},
         0x40302010,
         bytes({0x40, 0x30, 0x20})},
        {"24 bits, bit fields read and unused", 24, 3, {1, 2, 4}, 0x302010, bytes({0x30, 0x20, 0x10})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields s;
        s.bpp = static_cast<uint16_t>(c.bpp);
        s.compression = c.compression;
        s.masks = c.masks;
        s.pixels = pack_rows(c.bpp, std::vector<std::vector<uint32_t>>(8, std::vector<uint32_t>(8, c.pixel)));
        ReadResult r = read_bmp_bytes(build_bmp(s));
        ASSERT_EQ(r.code, 0) << r.errors;
        // Bytes 9 to 11 are pixel 3 of the row. All pixels are alike, so which one is taken does
        // not matter.
        EXPECT_EQ(row_bytes(*r.image, 4).substr(9, 3), c.rgb);
    }
}

TEST(ReadDriver, TopDownAndBottomUp) {
    for (int32_t sign : {1, -1}) {
        BmpFields s;
        s.height = 8 * sign;
        s.palette = grey_palette(256);
        s.pixels = pack_rows(8, ramp(8, 8, 256));
        ReadResult r = read_bmp_bytes(build_bmp(s));
        ASSERT_EQ(r.code, 0);
        // The first stored row starts with 0 and the last with 7 * 7 = 49. A positive height puts
        // the first stored row at the bottom, a negative one at the top.
        EXPECT_EQ(r.image->Row(sign < 0 ? 0 : 7)[0], 0);
        EXPECT_EQ(r.image->Row(sign < 0 ? 7 : 0)[0], 49);
    }
}

struct HeadCase {
    const char* what;
    uint16_t bpp;
    int32_t width;
    int32_t height;
    std::size_t gap;  // bytes between the headers and the pixels
};

// The stream reads the file's first block with the headers, so a small
// image's first rows (all of a tiny one) come from what it holds and the
// rest from the file. Rows are whole and in order wherever that line falls:
// inside the first row, inside a later one, past the image, or before the
// pixels. With a CallBack the reads stop at each report's row, so their
// ends fall inside what the stream holds too. Both through a scratch area
// and (from any size here) straight into the locked rows.
TEST(ReadDriver, RowsTheStreamHoldsJoinTheRowsReadAfterThem) {
    // Were the first block 4096 bytes long, it would end inside stored row 13 of the second case,
    // since (4096 - 54) / 300 is 13.5. In the fourth case row 0 covers bytes 4054 to 4205 and
    // would be split itself.
    const HeadCase cases[] = {
        {"8 x 8 wholly held", 24, 8, 8, 0},
        {"a 24-bit row across the line", 24, 100, 30, 0},
        {"an 8-bit row across the line", 8, 61, 100, 0},
        {"the line inside the first row", 24, 50, 20, 4000},
        {"pixels start past the first block", 8, 13, 40, 4200},
    };
    LuaFixture lua;
    // The threshold is a setting outside this test, so the destructor puts it back to 0 even when
    // an ASSERT returns early. A threshold of 1 lets any image go straight into the locked rows.
    struct InPlaceFrom {
        explicit InPlaceFrom(std::size_t bytes) { ozu::set_in_place_image_bytes(bytes); }
        ~InPlaceFrom() { ozu::set_in_place_image_bytes(0); }
    };
    for (bool in_place : {false, true}) {
        InPlaceFrom from(in_place ? 1 : 0);
        for (const HeadCase& c : cases) {
            for (bool top_down : {false, true}) {
                for (bool with_callback : {false, true}) {
                    SCOPED_TRACE(std::string(c.what) + (top_down ? ", top-down" : ", bottom-up") +
                                 (with_callback ? ", with progress" : "") + (in_place ? ", in place" : ""));
                    // Stored rows are padded to a multiple of four bytes: 61 pixels at 8 bits take
                    // 64.
                    const std::size_t stored = stored_row_size(c.bpp, static_cast<unsigned>(c.width));
                    std::string data;
                    // The term that adds 17 per row keeps rows distinct. Without it, rows of 64
                    // bytes would repeat every fourth row, because 4 * 64 * 131 is a multiple of
                    // 256, and a swapped row could pass. The padding bytes get the pattern too, so
                    // padding taken for pixels shows.
                    for (std::size_t i = 0; i < stored * static_cast<std::size_t>(c.height); ++i)
                        data.push_back(static_cast<char>((i * 131 + i / stored * 17) & 0xFF));
                    BmpFields s;
                    s.bpp = c.bpp;
                    s.width = c.width;
                    s.height = top_down ? -c.height : c.height;
                    if (c.bpp == 8) s.palette = grey_palette(256);
                    s.gap = std::string(c.gap, '\x33');
                    s.pixels = data;
                    progress_callback record(lua.L(), "FromBMP");
                    ReadResult r = read_bmp_bytes(build_bmp(s), with_callback ? &record : nullptr);
                    ASSERT_EQ(r.code, 0) << r.errors;
                    for (int32_t k = 0; k < c.height; ++k) {
                        const std::string row = data.substr(stored * static_cast<std::size_t>(k), stored);
                        std::string want;
                        if (c.bpp == 24) {
                            for (int32_t j = 0; j < c.width; ++j) {
                                // The file stores blue, green, red and the buffer holds red,
                                // green, blue.
                                want.push_back(row[3 * j + 2]);
                                want.push_back(row[3 * j + 1]);
                                want.push_back(row[3 * j]);
                            }
                        } else {
                            want = row.substr(0, static_cast<std::size_t>(c.width));
                        }
                        const unsigned at = static_cast<unsigned>(top_down ? k : c.height - 1 - k);
                        ASSERT_EQ(row_bytes(*r.image, at), want) << "stored row " << k;
                    }
                }
            }
        }
    }
}

TEST(ReadDriver, CancellationReturnsOne) {
    LuaFixture lua;
    const struct {
        const char* name;
        int bpp;
        uint32_t compression;
    } kinds[] = {{"1 bit", 1, 0},    {"4 bits", 4, 0},   {"8 bits", 8, 0}, {"16 bits", 16, 0},
                 {"24 bits", 24, 0}, {"32 bits", 32, 0}, {"RLE8", 8, 1},   {"RLE4", 4, 2}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        BmpFields s;
        s.bpp = static_cast<uint16_t>(k.bpp);
        s.compression = k.compression;
        s.height = 100;
        if (k.bpp <= 8) s.palette = grey_palette(1u << k.bpp);
        if (k.compression == 0) {
            s.pixels = pack_rows(k.bpp, ramp(8, 100, k.bpp <= 8 ? 1u << k.bpp : 0xFFFF));
        } else {
            // A run of eight pixels and an end-of-line code. The bytes serve both RLE forms: 0x11
            // is one index in RLE8 and two pixels of index 1 in RLE4.
            for (int y = 0; y < 100; ++y) s.pixels += bytes({8, 0x11, 0, 0});
        }
        CancelScope scope;
        // The request is already pending when the read starts, so the outcome does not depend on
        // timing.
        scope.request();
        progress_callback record(lua.L(), "FromBMP");
        ReadResult r = read_bmp_bytes(build_bmp(s), &record);
        // Cancelling is not an error: the code is 1, nothing is printed and the buffer made so far
        // is handed back.
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.errors, "");
        EXPECT_NE(r.image, nullptr);
        // The read has to use up the request; one left pending could reach a later operation.
        EXPECT_FALSE(scope.pending());
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros, while Clang is asked through __has_feature. That call sits in an #if
// of its own, because a preprocessor without __has_feature could not parse it even behind a
// defined() test.
#define OZU_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OZU_SANITIZED 1
#endif
#endif

TEST(ReadDriverDeathTest, FailedBufferAllocationIsTooLarge) {
#ifdef OZU_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#else
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // and the lowered limit stays within that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string path = dir.file("big.bmp");
    // The size is just within the limits and the file is complete, so only the allocation can
    // fail.
    write_file(path, rle_file(40000, 10000));
    // The first number in statm is the process's size in pages; times the page size plus 100 MiB
    // it becomes the new limit. The child exits with 0 only if the read returned -1 and left the
    // image null, and its error output must also match the key for a too large image.
    EXPECT_EXIT(
        {
            // 100 MB of address space more than now: the 400 MB buffer cannot be had.
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 0;
            FILE* statm = std::fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1)
                limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (100ul << 20);
            if (statm != nullptr) std::fclose(statm);
            setrlimit(RLIMIT_AS, &limit);
            BitmapBuffer* image = nullptr;
            int code = read_BMP_file(const_cast<char*>(path.c_str()), &image, nullptr);
            _exit(code == -1 && image == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Error:##err_image_too_large##");
#endif
}

// Reads `file` from a pipe (as /dev/fd/N: FromBMP of <(cat a.bmp) or of
// /dev/stdin), written by a thread as a shell would.
ReadResult read_from_pipe(const std::string& file, progress_callback* callback = nullptr) {
    int ends[2];
    if (pipe(ends) != 0) return ReadResult();
    // A pipe holds a limited amount, so writing a large file before reading would block for good;
    // the writer needs its own thread. Closing its end afterwards is what gives the reader the end
    // of file.
    std::thread writer([&file, fd = ends[1]] {
        for (std::size_t at = 0; at < file.size();) {
            // A write may take only part of the data, so the position moves on by what was taken.
            ssize_t n = write(fd, file.data() + at, file.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    ReadResult r = read_bmp_path("/dev/fd/" + std::to_string(ends[0]), callback);
    ::close(ends[0]);  // the writer may still wait on bytes past the image
    // The thread uses `file` by reference and must end before this function returns. Joining
    // before the read end is closed could wait forever on a writer blocked by a full pipe.
    writer.join();
    return r;
}

TEST(ReadDriver, PipesAreReadInFileOrder) {
    BmpFields indexed;
    indexed.bpp = 4;
    indexed.palette = grey_palette(16);
    indexed.pixels = pack_rows(4, ramp(8, 8, 16));
    BmpFields gap = indexed;
    gap.gap = std::string(70000, '\x55');  // the rows beyond the bytes kept
    BmpFields behind = indexed;
    behind.offset = 0;
    BmpFields rle;
    rle.width = 300;
    rle.height = 9;
    rle.compression = 1;
    rle.palette = grey_palette(256);
    // A run of 100 and an end of line, then a run of 200 and the end of the bitmap: the stream
    // stops in the second of nine rows, and neither run fills its 300 pixels.
    rle.pixels = bytes({100, 7, 0, 0, 200, 9, 0, 1});
    BmpFields large;  // over 1 MiB, which a regular file would give to the row workers
    large.width = 700;
    large.height = 600;
    large.bpp = 24;
    // 700 * 3 = 2100 bytes is already a multiple of four, so rows have no padding and the data is
    // 1,260,000 bytes.
    large.pixels = std::string(static_cast<std::size_t>(700 * 3) * 600, '\0');
    // The pattern repeats every 1792 bytes, which does not divide 2100, so neighbouring rows
    // differ.
    for (std::size_t i = 0; i < large.pixels.size(); ++i) large.pixels[i] = static_cast<char>(i * 31 / 7);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"4-bit", build_bmp(indexed)},
        {"pixels far behind a gap", build_bmp(gap)},
        {"offset 0", build_bmp(behind)},
        {"RLE8", build_bmp(rle)},
        {"24-bit, 1.2 MiB", build_bmp(large)},
        {"cut short", build_bmp(large).substr(0, 200000)},
        {"not a bitmap", std::string(5000, 'x')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same bytes read from a regular file set the expected result, for the refusals as
        // well as the images.
        ReadResult want = read_bmp_bytes(c.file);
        ReadResult got = read_from_pipe(c.file);
        // The codes must agree even where the failure is found at a different stage. In the next
        // check an error without a detail has no space, so it is compared whole.
        EXPECT_EQ(got.code, want.code);
        // The same key (the detail is the path); a pipe's size is not known
        // ahead, so a file cut short fails in its rows rather than before.
        EXPECT_EQ(got.errors.substr(0, got.errors.find(' ')), want.errors.substr(0, want.errors.find(' ')));
        if (want.code == 0) {
            ASSERT_NE(got.image, nullptr);
            EXPECT_EQ(all_bytes(*got.image), all_bytes(*want.image));
        }
    }
}

}  // namespace
}  // namespace ozu_test
