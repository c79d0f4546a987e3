// The write driver, write_BMP_file: every format and width byte for byte
// against a file built independently from the pixels, the edge cases of
// the layout, and the failure outcomes that need no broken disk (those are
// in write_faults_test.cpp).
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace writer_test;
using ozu_test::file_exists;
using ozu_test::read_file;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::write_file;

namespace {

#if defined(__SANITIZE_THREAD__)
const bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
const bool kThreadSanitizer = true;
#else
const bool kThreadSanitizer = false;
#endif
#else
const bool kThreadSanitizer = false;
#endif

int write_to(const std::string& path, BitmapBuffer* image, progress_callback* callback = nullptr) {
    return write_BMP_file(const_cast<char*>(path.c_str()), image, callback);
}

}  // namespace

// Every format at widths 1 to 11 and a few heights: the whole file, byte for
// byte, against one built here from the pixels.
TEST(WriteDriver, EveryFormatAndWidthGivesTheExpectedBytes) {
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

TEST(WriteDriver, EdgeCasesOfTheLayout) {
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

// The failure outcomes that need no broken disk.
struct FailureCase {
    const char* name;
    ImageFormat format;
    unsigned width, height;
    int colours;
    const char* key;  // the one error line expected
};

class WriteDriverFailure : public testing::TestWithParam<FailureCase> {};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

TEST_P(WriteDriverFailure, RefusedWithItsKeyAndNothingLeftBehind) {
    const FailureCase& c = GetParam();
    // A gibibyte of image costs the thread sanitizer most of this binary's
    // run and has no thread in it; bmp_file_size has its own test.
    if (kThreadSanitizer && static_cast<unsigned long long>(c.width) * c.height >= (1ull << 30))
        GTEST_SKIP() << "an image of a gibibyte under the thread sanitizer";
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
    Table, WriteDriverFailure,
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

TEST(WriteDriver, DestinationThatCannotBeOpened) {
    TempDir dir;
    mkdir(dir.file("folder").c_str(), 0755);
    auto image = make_image(IF_Gray, 4, 4);
    struct Case {
        std::string path;
        int error;
    };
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

TEST(WriteDriver, OneBitRowsFailOnABrokenStream) {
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
