// The write's plan (rows, palette, sizes, header), header and palette
// bytes, padding, and the in-place colour order change. The driver's own tests are in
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

namespace {

std::string le(unsigned long long value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The 54 header bytes for the given fields, built field by field.
std::string header_bytes(unsigned long long size, unsigned offset, unsigned w, unsigned h, unsigned bpp, unsigned ppm,
                         unsigned colours) {
    return "BM" + le(size, 4) + le(0, 4) + le(offset, 4) + le(40, 4) + le(w, 4) + le(h, 4) + le(1, 2) + le(bpp, 2) +
           le(0, 4) + le(0, 4) + le(ppm, 4) + le(ppm, 4) + le(colours, 4) + le(0, 4);
}

std::string written_header(const ozu::HeaderFields& fields) {
    FILE* f = tmpfile();
    if (f == nullptr) return "";
    ozu::write_header(f, fields);
    std::string bytes = stream_bytes(f);
    fclose(f);
    return bytes;
}

}  // namespace

// The plan of every format the writer knows, for widths that meet each
// padding and heights of one and more rows, against sizes worked out here.
TEST(WritePlan, RowsPaletteSizesAndHeaderPerFormat) {
    struct Format {
        ImageFormat format;
        unsigned bpp;
        ozu::RowKind rows;
        ozu::PaletteSource palette;
        int colours;
    };
    const Format formats[] = {
        {IF_RGB, 24, ozu::RowKind::rgb, ozu::PaletteSource::none, 0},
        {IF_Gray, 8, ozu::RowKind::bytes8, ozu::PaletteSource::grey_ramp, 256},
        {IF_Mono, 1, ozu::RowKind::mono, ozu::PaletteSource::black_and_white, 2},
        {IF_Indexed, 8, ozu::RowKind::bytes8, ozu::PaletteSource::image, 256},
    };
    const unsigned heights[] = {1, 2, 7};
    for (const Format& fmt : formats) {
        for (unsigned w = 1; w <= 11; ++w) {
            for (unsigned h : heights) {
                SCOPED_TRACE(testing::Message() << "format " << fmt.format << ", " << w << " x " << h);
                auto image = make_image(fmt.format, w, h, 96);
                const ozu::WritePlan plan = ozu::plan_write(ozu::facts_of(*image));
                const unsigned long long pixels = (static_cast<unsigned long long>(w) * fmt.bpp + 7) / 8;
                const unsigned long long row = (pixels + 3) / 4 * 4;
                const unsigned offset = 54 + 4 * fmt.colours;
                EXPECT_EQ(plan.refusal, ozu::WriteRefusal::none);
                EXPECT_EQ(plan.rows.kind, fmt.rows);
                EXPECT_EQ(plan.palette, fmt.palette);
                EXPECT_EQ(plan.colours, fmt.colours);
                EXPECT_EQ(plan.rows.pixel_bytes, pixels);
                EXPECT_EQ(plan.rows.padding, row - pixels);
                EXPECT_EQ(plan.rows.width, w);
                EXPECT_EQ(plan.rows.height, h);
                EXPECT_EQ(plan.file_size, offset + h * row);
                EXPECT_EQ(written_header(plan.header),
                          header_bytes(offset + h * row, offset, w, h, fmt.bpp, 3779, fmt.colours));
            }
        }
    }
    // A 1-bit row of 5 bytes takes 8; an indexed image counts its own colours.
    BitmapBuffer wide_mono(33, 1, 5, IF_Mono, 72, 0, nullptr, false);
    EXPECT_EQ(ozu::plan_write(ozu::facts_of(wide_mono)).rows.bytes(), 8u);
    const ozu::WritePlan sixteen = ozu::plan_write(ozu::facts_of(*make_image(IF_Indexed, 3, 2, 72, 16)));
    EXPECT_EQ(sixteen.colours, 16);
    EXPECT_EQ(sixteen.header.pixel_offset, 54u + 64u);
    EXPECT_EQ(sixteen.file_size, 54u + 64u + 2 * 4);
}

// The facts of images too large to build: refusals, and the first sizes
// past the 4 GiB a 32-bit size field holds.
TEST(WritePlan, EmptyAndOversizedImagesAreRefused) {
    struct Case {
        ImageFormat format;
        unsigned width, height, stride;
        int bpp;
        ozu::WriteRefusal refusal;
        unsigned long long file_size;
    };
    const unsigned kMax = 0xFFFFFFFFu;
    const Case cases[] = {
        {IF_RGB, 0, 5, 0, 24, ozu::WriteRefusal::empty, 54},
        {IF_Gray, 5, 0, 5, 8, ozu::WriteRefusal::empty, 1078},
        {IF_Mono, 0, 0, 0, 1, ozu::WriteRefusal::empty, 62},
        // 1-bit rows of 4 bytes: the last height that fits and the first that does not.
        {IF_Mono, 32, 1073741808u, 4, 1, ozu::WriteRefusal::none, 4294967294ull},
        {IF_Mono, 32, 1073741809u, 4, 1, ozu::WriteRefusal::too_large, 4294967298ull},
        // 24-bit rows of 65536 bytes: 65536 rows overflow by the headers alone.
        {IF_RGB, 21845, 65535, 65535, 24, ozu::WriteRefusal::none, 54 + 65536ull * 65535},
        {IF_RGB, 21845, 65536, 65535, 24, ozu::WriteRefusal::too_large, 54 + 65536ull * 65536},
        {IF_Gray, kMax, 1, kMax, 8, ozu::WriteRefusal::too_large, 1078 + 4294967296ull},
        // Sizes past 64 bits (no size checked): rows of 2^33 bytes x 2^31
        // rows are 2^64 bytes, which would wrap to a small file.
        {IF_RGB, 2863311530u, 2147483648u, 0, 24, ozu::WriteRefusal::too_large, 0},
        {IF_RGB, kMax, kMax, kMax, 24, ozu::WriteRefusal::too_large, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const ozu::WritePlan plan =
            ozu::plan_write(ozu::ImageFacts{c.format, c.width, c.height, c.stride, c.bpp, 0, 72});
        EXPECT_EQ(plan.refusal, c.refusal);
        if (c.file_size != 0) {
            EXPECT_EQ(plan.file_size, c.file_size);
        }
    }
}

// Refused formats still get a header (written before they are refused):
// the buffer's rows padded like 24-bit ones, and the stated colour counts.
TEST(WritePlan, RefusedFormatsHaveNoRowWriter) {
    struct Case {
        int format;
        int colours;  // the header's
    };
    const Case cases[] = {{4, 7}, {9, 0}, {10, 256}, {0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // 5 pixels in a 20-byte buffer row: 20 bytes, padded as 15 would be.
        const ozu::WritePlan plan =
            ozu::plan_write(ozu::ImageFacts{static_cast<ImageFormat>(c.format), 5, 3, 20, 32, 7, 0});
        EXPECT_EQ(plan.refusal, ozu::WriteRefusal::none);
        EXPECT_EQ(plan.rows.kind, ozu::RowKind::none);
        EXPECT_EQ(plan.palette, ozu::PaletteSource::none);
        EXPECT_EQ(plan.colours, c.colours);
        EXPECT_EQ(plan.rows.bytes(), 21u);
        EXPECT_EQ(plan.header.file_size, 54u + 4u * c.colours + 3 * 21);
    }
}

// The 32-bit fields of a file past 4 GiB hold its size modulo 2^32.
TEST(WritePlan, HeaderSizeFieldWrapsAt32Bits) {
    const ozu::HeaderFields h = ozu::header_fields(4, 1073741809u, 4, 0, 1, 2);
    EXPECT_EQ(h.file_size, 2u);
    EXPECT_EQ(h.pixel_offset, 62u);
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
