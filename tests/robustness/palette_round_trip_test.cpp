// A true-colour file may carry a colour table; the reader hands it on with
// the image. Writing such an image back must still give a valid 24-bit file.
#include "bmp_builder.h"
#include "bmp_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

uint32_t field32(const std::string& s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// Counting the image's colours into the header of a 24-bit file (colours used
// 2, pixel data at 62) without writing a table would give a file shorter than
// its header says, which FromBMP refuses with "##err_read_file##". A 24-bit
// file has no colour table: colours 0, pixel data at 54.
TEST(PaletteRoundTrip, TrueColourImageWithAColourTableWritesAValidFile) {
    ozu_test::TempDir dir;
    ozu_test::BmpFields fields;
    fields.bpp = 24;
    fields.palette = {0x102030, 0x405060};
    fields.pixels = std::string(24 * 8, '\x33');
    std::string source = dir.file("source.bmp"), copy = dir.file("copy.bmp");
    ozu_test::write_file(source, ozu_test::build_bmp(fields));
    ozu_test::StderrCapture quiet;

    BitmapBuffer* image = nullptr;
    ASSERT_EQ(read_BMP_file(const_cast<char*>(source.c_str()), &image, nullptr), 0);
    ASSERT_EQ(image->NumberOfColors(), 2);
    ASSERT_EQ(write_BMP_file(const_cast<char*>(copy.c_str()), image, nullptr), 0);
    std::string written = ozu_test::read_file(copy);
    EXPECT_EQ(field32(written, 2), written.size()) << "file size field";
    EXPECT_EQ(field32(written, 10), kHeadersSize) << "pixel-data offset";
    EXPECT_EQ(field32(written, 46), 0u) << "colours used";
    BitmapBuffer* back = nullptr;
    EXPECT_EQ(read_BMP_file(const_cast<char*>(copy.c_str()), &back, nullptr), 0);
    delete back;
    delete image;
}

}  // namespace
