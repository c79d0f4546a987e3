// Header, palette, padding and row bytes of the files the writer makes, and
// the in-place colour order change. The driver's own tests are in
// write_driver_test.cpp.
#include "bmp_codec.h"
#include "test_support.h"
#include "write_layout.h"
#include "write_rows.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>

using namespace writer_test;
using ozu_test::file_exists;
using ozu_test::read_file;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::write_file;

TEST(WriteLayout, PaddingBringsEveryRowToAMultipleOfFour) {
    struct Case {
        unsigned long long bytes;
        unsigned padding;
    };
    // The padding is what is missing to the next multiple of 4: 15 leaves 3 over and needs 1. The
    // last case is the largest 32-bit count; rounding it up gives 2^32, which needs the wider
    // type.
    const Case cases[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 3}, {15, 1}, {18, 2}, {0xFFFFFFFFull, 1}};
    for (const Case& c : cases) EXPECT_EQ(ozu::row_padding(c.bytes), c.padding) << c.bytes;
}

TEST(WriteLayout, RowBytesPerFormatAndWidth) {
    // Width -> row bytes in the file, padding included.
    for (unsigned w = 1; w <= 11; ++w) {
        SCOPED_TRACE(w);
        // Integer division rounds up to a multiple of 4: width 5 gives 18 / 4 * 4 = 16, that is 15
        // bytes of pixels and 1 of padding.
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_RGB, w, 1)), (3 * w + 3) / 4 * 4);
        // 3w bytes plus w more make 4w, so w % 4 bytes are always enough to fill the row.
        EXPECT_EQ(ozu::row_padding(*make_image(IF_RGB, w, 1)), w % 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Gray, w, 1)), (w + 3) / 4 * 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Indexed, w, 1)), (w + 3) / 4 * 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Mono, w, 1)), 4u);
    }
    // 33 pixels need 5 bytes at 8 pixels a byte, the first width that goes past 4 bytes and so
    // takes 8.
    BitmapBuffer wide_mono(33, 1, 5, IF_Mono, 72, 0, nullptr, false);
    EXPECT_EQ(ozu::row_bytes(wide_mono), 8u);
}

TEST(WriteLayout, ResolutionInPixelsPerMetre) {
    struct Case {
        int dpi;
        unsigned ppm;
    };
    // The result is dpi / 0.0254 cut down to a whole number: 72 gives 2834.6, so 2834. Zero and
    // negative values give 0, and a result too large is held at INT_MAX. Between 214748 and
    // 214749, dpi * 10000 passes INT_MAX, so a 32-bit product would go wrong there.
    const Case cases[] = {{72, 2834}, {96, 3779},   {300, 11811},      {1, 39},           {0, 0},
                          {-1, 0},    {INT_MIN, 0}, {214748, 8454645}, {214749, 8454685}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) EXPECT_EQ(ozu::pixels_per_metre(c.dpi), c.ppm) << c.dpi;
}

TEST(WriteLayout, FileSizeIsComputedWithoutWrapping) {
    EXPECT_EQ(ozu::bmp_file_size(16, 10, 0), 54u + 160u);
    EXPECT_EQ(ozu::bmp_file_size(8, 3, 256), 1078u + 24u);
    // 1-bit rows of 4 bytes: the last height that fits in 32 bits and the first that does not.
    EXPECT_EQ(ozu::bmp_file_size(4, 1073741808u, 2), 4294967294ull);
    // 4 * 1073741809 = 4294967236 bytes of rows, plus 54 of header and 8 of palette, is
    // 4294967298, which is 2 past 2^32. A 32-bit sum would come out as 2.
    EXPECT_EQ(ozu::bmp_file_size(4, 1073741809u, 2), 4294967298ull);
    EXPECT_EQ(ozu::bmp_file_size(0xFFFFFFFFull + 1, 0xFFFFFFFFu, 256), 1078ull + 0xFFFFFFFFull * 0x100000000ull);
}

// Up to 50 pixels: the 16-pixel steps, the 4-pixel steps and single pixels.
TEST(WriteLayout, RedAndBlueSwapInPlaceForEveryWidth) {
    for (unsigned w = 1; w <= 50; ++w) {
        SCOPED_TRACE(w);
        std::vector<unsigned char> row(3 * w + 4);
        // At width 50 the values run from 1 to 154, so no two bytes of a row are equal and a
        // misplaced one shows.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i + 1);
        std::vector<unsigned char> want = row;
        for (unsigned x = 0; x < w; ++x) std::swap(want[3 * x], want[3 * x + 2]);
        ozu::RGB2BGR(row.data(), w);
        EXPECT_EQ(row, want);  // the 4 bytes after the pixels are untouched
    }
}

TEST(WriteLayout, HeaderFieldsInOrder) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // Five 8-bit pixels fill rows of 8 bytes, and 256 colours put the pixels at 54 + 4 * 256 =
    // 1078. The resolution goes in as 72 dpi and is stored as 2834 per metre.
    write_header(f, 5, 7, 8, 72, 8, 256);
    std::string h = stream_bytes(f);
    fclose(f);
    ASSERT_EQ(h.size(), 54u);
    EXPECT_EQ(h.substr(0, 2), "BM");
    EXPECT_EQ(u32(h, 2), 1078u + 7 * 8);
    EXPECT_EQ(u16(h, 6), 0u);
    EXPECT_EQ(u16(h, 8), 0u);
    EXPECT_EQ(u32(h, 10), 1078u);
    EXPECT_EQ(u32(h, 14), 40u);
    EXPECT_EQ(u32(h, 18), 5u);
    EXPECT_EQ(u32(h, 22), 7u);
    EXPECT_EQ(u16(h, 26), 1u);
    EXPECT_EQ(u16(h, 28), 8u);
    EXPECT_EQ(u32(h, 30), 0u);
    // The image size may be 0 in a BMP without compression, which the 0 at offset 30 declares.
    EXPECT_EQ(u32(h, 34), 0u);
    EXPECT_EQ(u32(h, 38), 2834u);
    EXPECT_EQ(u32(h, 42), 2834u);
    EXPECT_EQ(u32(h, 46), 256u);
    EXPECT_EQ(u32(h, 50), 0u);
}

TEST(WriteLayout, PaletteEntriesAreBlueGreenRedZero) {
    ozu_palette p;
    p.push_back(rgb_color(1, 2, 3));
    p.push_back(rgb_color(250, 251, 252));
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_palette(f, p));
    // The length 8 is passed because the entries contain zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(stream_bytes(f), std::string("\x03\x02\x01\x00\xFC\xFB\xFA\x00", 8));
    fclose(f);
}

TEST(WriteLayout, PaletteWriteFailures) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(write_palette(f, ozu_palette()));  // nothing to write counts as failed
    EXPECT_EQ(stream_bytes(f), "");
    fclose(f);

    ozu_palette p;
    for (int i = 0; i < 256; ++i) p.push_back(rgb_color(i, i, i));
    // 256 entries of 4 bytes make 1024, one more than this stream takes, so even a failure on the
    // very last byte has to be reported.
    FILE* broken = failing_stream(1023);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(write_palette(broken, p));
    fclose(broken);
}
