// Header, palette, padding and row bytes of the files the writer makes, the
// in-place colour order change, and the driver's failure outcomes.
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
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::read_file;
using ozu_test::write_file;
using ozu_test::file_exists;

namespace {

int write_to(const std::string& path, BitmapBuffer* image, progress_callback* callback = nullptr) {
    return write_BMP_file(const_cast<char*>(path.c_str()), image, callback);
}

std::string bytes_of(FILE* f) {
    fflush(f);
    long size = ftell(f);
    rewind(f);
    std::string s(static_cast<std::size_t>(size), '\0');
    if (size > 0 && fread(&s[0], 1, s.size(), f) != s.size()) s.clear();
    return s;
}

}  // namespace

TEST(WriteLayout, PaddingBringsEveryRowToAMultipleOfFour) {
    struct Case { unsigned long long bytes; unsigned padding; };
    const Case cases[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 3}, {15, 1}, {18, 2}, {0xFFFFFFFFull, 1}};
    for (const Case& c : cases) EXPECT_EQ(ozu::row_padding(c.bytes), c.padding) << c.bytes;
}

TEST(WriteLayout, RowBytesPerFormatAndWidth) {
    // Width -> row bytes in the file, padding included.
    for (unsigned w = 1; w <= 11; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_RGB, w, 1)), (3 * w + 3) / 4 * 4);
        EXPECT_EQ(ozu::row_padding(*make_image(IF_RGB, w, 1)), w % 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Gray, w, 1)), (w + 3) / 4 * 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Indexed, w, 1)), (w + 3) / 4 * 4);
        EXPECT_EQ(ozu::row_bytes(*make_image(IF_Mono, w, 1)), 4u);
    }
    BitmapBuffer wide_mono(33, 1, 5, IF_Mono, 72, 0, nullptr, false);
    EXPECT_EQ(ozu::row_bytes(wide_mono), 8u);
}

TEST(WriteLayout, ResolutionInPixelsPerMetre) {
    struct Case { int dpi; unsigned ppm; };
    const Case cases[] = {{72, 2834}, {96, 3779}, {300, 11811}, {1, 39}, {0, 0}, {-1, 0}, {INT_MIN, 0},
                          {214748, 8454645}, {214749, 8454685}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) EXPECT_EQ(ozu::pixels_per_metre(c.dpi), c.ppm) << c.dpi;
}

TEST(WriteLayout, FileSizeIsComputedWithoutWrapping) {
    EXPECT_EQ(ozu::bmp_file_size(16, 10, 0), 54u + 160u);
    EXPECT_EQ(ozu::bmp_file_size(8, 3, 256), 1078u + 24u);
    // 1-bit rows of 4 bytes: the last height that fits in 32 bits and the first that does not.
    EXPECT_EQ(ozu::bmp_file_size(4, 1073741808u, 2), 4294967294ull);
    EXPECT_EQ(ozu::bmp_file_size(4, 1073741809u, 2), 4294967298ull);
    EXPECT_EQ(ozu::bmp_file_size(0xFFFFFFFFull + 1, 0xFFFFFFFFu, 256), 1078ull + 0xFFFFFFFFull * 0x100000000ull);
}

// Up to 50 pixels: the 16-pixel steps, the 4-pixel steps and single pixels.
TEST(WriteLayout, RedAndBlueSwapInPlaceForEveryWidth) {
    for (unsigned w = 1; w <= 50; ++w) {
        SCOPED_TRACE(w);
        std::vector<unsigned char> row(3 * w + 4);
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
    write_header(f, 5, 7, 8, 72, 8, 256);
    std::string h = bytes_of(f);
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
    EXPECT_EQ(bytes_of(f), std::string("\x03\x02\x01\x00\xFC\xFB\xFA\x00", 8));
    fclose(f);
}

TEST(WriteLayout, PaletteWriteFailures) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(write_palette(f, ozu_palette()));  // nothing to write counts as failed
    EXPECT_EQ(bytes_of(f), "");
    fclose(f);

    ozu_palette p;
    for (int i = 0; i < 256; ++i) p.push_back(rgb_color(i, i, i));
    FILE* broken = failing_stream(1023);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(write_palette(broken, p));
    fclose(broken);
}

// Every format at widths 1 to 11 and a few heights: the whole file, byte for
// byte, against one built here from the pixels.
TEST(WriteFile, EveryFormatAndWidthGivesTheExpectedBytes) {
    TempDir dir;
    const ImageFormat formats[] = {IF_RGB, IF_Gray, IF_Mono, IF_Indexed};
    for (ImageFormat format : formats) {
        for (unsigned w = 1; w <= 11; ++w) {
            for (unsigned h : {1u, 2u, 5u}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h);
                auto image = make_image(format, w, h, 96, 13);
                std::string path = dir.file("sweep.bmp");
                ASSERT_EQ(write_to(path, image.get()), 0);
                EXPECT_EQ(read_file(path), expected_file(*image));
                EXPECT_EQ(image->LockedRows(), 0u);
            }
        }
    }
}

TEST(WriteFile, EdgeCasesOfTheLayout) {
    TempDir dir;
    std::string path = dir.file("edge.bmp");
    {
        auto image = make_image(IF_RGB, 5, 3);  // rows of 15 + 1 bytes
        ASSERT_EQ(write_to(path, image.get()), 0);
        std::string f = read_file(path);
        EXPECT_EQ(u32(f, 2), 54u + 16 * 3);
        EXPECT_EQ(f.size(), 54u + 16 * 3);
        EXPECT_EQ(u32(f, 38), 2834u);
    }
    {
        auto image = make_image(IF_Gray, 5, 2);  // rows of 5 + 3 bytes after a 1024-byte ramp
        ASSERT_EQ(write_to(path, image.get()), 0);
        std::string f = read_file(path);
        EXPECT_EQ(u32(f, 10), 1078u);
        EXPECT_EQ(u32(f, 2), 1078u + 8 * 2);
        EXPECT_EQ(f.substr(54 + 4 * 200, 4), std::string("\xC8\xC8\xC8\x00", 4));
    }
    {
        BitmapBuffer image(20, 2, 3, IF_Mono, 0, 0, nullptr, false);  // stride 3: rows of 3 + 1 bytes
        ASSERT_EQ(write_to(path, &image), 0);
        std::string f = read_file(path);
        EXPECT_EQ(u32(f, 10), 62u);
        EXPECT_EQ(f.substr(54, 8), std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8));
        EXPECT_EQ(f.size(), 62u + 4 * 2);
        EXPECT_EQ(u32(f, 38), 0u);
    }
    {
        auto image = make_image(IF_RGB, 8, 2, -30);  // multiple of 4: no padding; negative resolution
        ASSERT_EQ(write_to(path, image.get()), 0);
        std::string f = read_file(path);
        EXPECT_EQ(f.size(), 54u + 24 * 2);
        EXPECT_EQ(u32(f, 38), 0u);
        EXPECT_EQ(u32(f, 42), 0u);
    }
    {
        // Writing leaves the image itself as it was (24-bit rows are converted on copies).
        auto image = make_image(IF_RGB, 7, 4);
        auto twin = make_image(IF_RGB, 7, 4);
        ASSERT_EQ(write_to(path, image.get()), 0);
        for (unsigned y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(image->Row(y), twin->Row(y), 21), 0);
    }
}

// The failure outcomes of the driver that need no broken disk; those are
// covered with a file-size limit in write_faults_test.
struct FailureCase {
    const char* name;
    ImageFormat format;
    unsigned width, height;
    int colours;
    const char* key;  // the one error line expected
};

class WriteFailure : public testing::TestWithParam<FailureCase> {};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

TEST_P(WriteFailure, RefusedWithItsKeyAndNothingLeftBehind) {
    const FailureCase& c = GetParam();
    TempDir dir;
    std::string fresh = dir.file("fresh.bmp");
    std::string existing = dir.file("existing.bmp");
    write_file(existing, "precious");
    BitmapBuffer image(c.width, c.height, 0, c.format, 72, c.colours, nullptr, false);
    for (const std::string& path : {fresh, existing}) {
        StderrCapture err;
        EXPECT_EQ(write_to(path, &image), -1);
        EXPECT_EQ(err.text(), std::string("Error:") + c.key + "\n");
    }
    EXPECT_FALSE(file_exists(fresh));
    EXPECT_EQ(read_file(existing), "precious");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"existing.bmp"});
    EXPECT_EQ(image.LockedRows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteFailure,
    testing::Values(FailureCase{"format4", IF_Format4, 4, 4, 0, "##err_unsupported_image_format##"},
                    FailureCase{"format10", IF_Format10, 4, 4, 0, "##err_unsupported_image_format##"},
                    FailureCase{"format0", IF_Format0, 4, 4, 0, "##err_unsupported_image_format##"},
                    FailureCase{"emptypalette", IF_Indexed, 4, 4, 0, "##err_write_file##"},
                    FailureCase{"zerowidth", IF_RGB, 0, 4, 0, "##err_image_too_small##"},
                    FailureCase{"zeroheight", IF_Gray, 4, 0, 0, "##err_image_too_small##"},
                    FailureCase{"zerobothmono", IF_Mono, 0, 0, 0, "##err_image_too_small##"},
                    // 1-bit rows of 4 bytes: 2^30 rows make a file just over 4 GiB.
                    FailureCase{"fourgib", IF_Mono, 1, 1u << 30, 0, "##err_image_too_large##"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST(WriteFailure, DestinationThatCannotBeOpened) {
    TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    auto image = make_image(IF_Gray, 4, 4);
    struct Case { std::string path; int error; };
    const Case cases[] = {{dir.file("missing/x.bmp"), ENOENT},
                          {dir.file("folder"), EISDIR},
                          {dir.file("folder/"), EISDIR},
                          {dir.file("nofolder/"), EISDIR},
                          {"", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StderrCapture err;
        EXPECT_EQ(write_to(c.path, image.get()), -3);
        EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + strerror(c.error) + "\"\n");
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(folder_entries(dir.file("folder")).empty());
}

TEST(WriteFailure, OneBitRowsFailOnABrokenStream) {
    auto image = make_image(IF_Mono, 9, 40);
    FILE* f = failing_stream(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_1BIT_data(f, image.get(), nullptr), -1);
    fclose(f);
    f = failing_stream(2);  // the row fits, its padding does not
    EXPECT_EQ(write_1BIT_data(f, image.get(), nullptr), -1);
    fclose(f);
    EXPECT_EQ(image->LockedRows(), 0u);
}
