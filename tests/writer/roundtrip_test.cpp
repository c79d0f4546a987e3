// Our own files read back by our own reader: 8-bit indexed and 24-bit
// images come back as they were; grey and 1-bit images come back indexed,
// with the grey ramp and the black-and-white palette.
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace writer_test;
using ozu_test::TempDir;

namespace {

struct Case {
    ImageFormat written;
    unsigned width, height;
};

// The value of pixel x of a row, as an index or an RGB triple packed in an int.
unsigned pixel(const BitmapBuffer& image, const unsigned char* row, unsigned x) {
    switch (image.Format()) {
    case IF_RGB: return row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2];
    case IF_Mono: return (row[x / 8] >> (7 - x % 8)) & 1;
    default: return row[x];
    }
}

TEST(RoundTrip, ReaderGivesTheImageBack) {
    TempDir dir;
    const Case cases[] = {{IF_RGB, 8, 8},     {IF_RGB, 9, 11},     {IF_RGB, 13, 8},         {IF_RGB, 1531, 1021},
                          {IF_Indexed, 8, 8}, {IF_Indexed, 11, 9}, {IF_Indexed, 1001, 999}, {IF_Gray, 8, 8},
                          {IF_Gray, 10, 13},  {IF_Gray, 777, 555}, {IF_Mono, 8, 8},         {IF_Mono, 9, 12},
                          {IF_Mono, 31, 17},  {IF_Mono, 1003, 601}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.written << " " << c.width << "x" << c.height);
        auto image = make_image(c.written, c.width, c.height, 150, 200);
        std::string path = dir.file("round.bmp");
        ASSERT_EQ(write_BMP_file(const_cast<char*>(path.c_str()), image.get(), nullptr), 0);
        BitmapBuffer* read = nullptr;
        ASSERT_EQ(read_BMP_file(const_cast<char*>(path.c_str()), &read, nullptr), 0);
        std::unique_ptr<BitmapBuffer> back(read);

        EXPECT_EQ(back->Width(), c.width);
        EXPECT_EQ(back->Height(), c.height);
        EXPECT_EQ(back->Resolution(), 150);
        EXPECT_EQ(back->Format(), c.written == IF_RGB ? IF_RGB : IF_Indexed);
        if (c.written != IF_RGB) {
            ozu_palette want;
            if (c.written == IF_Gray)
                for (int i = 0; i < 256; ++i) want.push_back(rgb_color(i, i, i));
            else if (c.written == IF_Mono) want.push_back(rgb_color(0, 0, 0)), want.push_back(rgb_color(255, 255, 255));
            else want = *image->Palette();
            ASSERT_EQ(back->NumberOfColors(), static_cast<int>(want.size()));
            for (unsigned long i = 0; i < want.size(); ++i) {
                EXPECT_EQ((*back->Palette())[i].r, want[i].r) << i;
                EXPECT_EQ((*back->Palette())[i].g, want[i].g) << i;
                EXPECT_EQ((*back->Palette())[i].b, want[i].b) << i;
            }
        }
        unsigned mismatches = 0;
        for (unsigned y = 0; y < c.height; ++y)
            for (unsigned x = 0; x < c.width; ++x)
                if (pixel(*image, image->Row(y), x) != pixel(*back, back->Row(y), x)) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
