// The host's togray, tomono and torgb against the per-pixel definitions
// (grey_of, colour_at, value_at) on random images of every format.
#include "BitmapBuffer.h"
#include "image_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ozu_host::colour_at;
using ozu_host::grey_of;
using ozu_host::value_at;

const ImageFormat kSourceFormats[] = {IF_RGB, IF_Gray, IF_Mono, IF_Indexed, IF_Format10};
// Of these only 5 is above 2, so only there does random_image leave row 1 unwritten; heights 1 and
// 2 are filled completely.
const unsigned kHeights[] = {1, 2, 5};
// A pixel turns 1 when its grey is at or above the threshold: 0 sets every pixel, and 256 sets
// none, since a grey ends at 255.
const int kThresholds[] = {0, 1, 77, 128, 255, 256};
// Widths 1 to 33 give every remainder modulo 8 several times, so 1-bit rows end at each possible
// bit of their last byte.
const unsigned kMaxWidth = 33;

// A random image: every byte of its rows (bits past a 1-bit row's last
// pixel too) and, for format 8, a palette of 1..256 entries, so some
// indices lie past its end. Row 1 of a taller image is never written and
// reads as zero.
std::unique_ptr<BitmapBuffer> random_image(ImageFormat format, unsigned width, unsigned height, std::mt19937* rng) {
    // The distribution's algorithm is left to the standard library, so the same seed may give
    // other images elsewhere. The checks don't mind: they compute what they expect from the image
    // itself.
    std::uniform_int_distribution<int> byte(0, 255);
    ozu_palette palette;
    if (format == IF_Indexed) {
        const int count = std::uniform_int_distribution<int>(1, 256)(*rng);
        for (int i = 0; i < count; ++i)
            palette.push_back(rgb_color(static_cast<unsigned char>(byte(*rng)), static_cast<unsigned char>(byte(*rng)),
                                        static_cast<unsigned char>(byte(*rng))));
    }
    std::unique_ptr<BitmapBuffer> image;
    // Formats that is_script_format refuses are built directly through the constructor. Both ways
    // use resolution 150, which expect_shape then looks for in the converted image.
    if (ozu_host::is_script_format(format)) {
        image.reset(ozu_host::make_image(width, height, format, 150, format == IF_Indexed ? &palette : nullptr));
    } else {
        image.reset(new BitmapBuffer(width, height, 0, format, 150, 0, nullptr, false));
    }
    for (unsigned y = 0; y < height; ++y) {
        if (y == 1 && height > 2) continue;
        unsigned char* row = image->Row(y);
        for (unsigned i = 0; i < image->Stride(); ++i) row[i] = static_cast<unsigned char>(byte(*rng));
    }
    return image;
}

// Only builds text and reads no pixel, so x may equal the width, as in the check of the spare bits
// in check_mono.
std::string where(const BitmapBuffer& source, unsigned x, unsigned y) {
    return "format " + std::to_string(source.Format()) + ", " + std::to_string(source.Width()) + "x" +
           std::to_string(source.Height()) + ", pixel " + std::to_string(x) + "," + std::to_string(y);
}

void expect_shape(const BitmapBuffer& source, const BitmapBuffer& made, ImageFormat format) {
    EXPECT_EQ(made.Format(), format);
    EXPECT_EQ(made.Width(), source.Width());
    EXPECT_EQ(made.Height(), source.Height());
    EXPECT_EQ(made.Resolution(), source.Resolution());
    EXPECT_EQ(made.Stride(), ozu_host::row_bytes(source.Width(), format));
}

// ASSERT_EQ needs a function returning void and leaves only this one: the first wrong pixel ends
// this check, and the calling test goes on with the next.
void check_gray(const BitmapBuffer& source) {
    std::unique_ptr<BitmapBuffer> grey(ozu_host::to_gray(source));
    expect_shape(source, *grey, IF_Gray);
    for (unsigned y = 0; y < source.Height(); ++y)
        for (unsigned x = 0; x < source.Width(); ++x)
            ASSERT_EQ(value_at(*grey, x, y), grey_of(colour_at(source, x, y))) << where(source, x, y);
}

void check_mono(const BitmapBuffer& source, int threshold) {
    std::unique_ptr<BitmapBuffer> mono(ozu_host::to_mono(source, threshold));
    expect_shape(source, *mono, IF_Mono);
    const unsigned width = source.Width();
    for (unsigned y = 0; y < source.Height(); ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // A 1-bit source keeps its values whatever the threshold, even at 256. For the others
            // the threshold itself counts as 1: at 77, grey 77 gives 1 and grey 76 gives 0.
            unsigned want = source.Format() == IF_Mono ? value_at(source, x, y)
                                                       : (grey_of(colour_at(source, x, y)) >= threshold ? 1u : 0u);
            ASSERT_EQ(value_at(*mono, x, y), want) << where(source, x, y) << ", threshold " << threshold;
        }
        // Nothing set past the last pixel (the writer stores the whole byte).
        const unsigned tail = width % 8;
        // For width 13 the tail is 5, so byte 1 is masked with 0xFF >> 5 = 0x07, its three unused
        // low bits. A 1-bit source has random bits there, so a plain copy of its rows would fail.
        // With a tail of 0 there are no spare bits, and width / 8 would index past the last
        // pixel's byte.
        if (tail != 0) {
            ASSERT_EQ(mono->Row(y)[width / 8] & (0xFFu >> tail), 0u) << where(source, width, y);
        }
    }
}

void check_rgb(const BitmapBuffer& source) {
    std::unique_ptr<BitmapBuffer> rgb(ozu_host::to_rgb(source));
    expect_shape(source, *rgb, IF_RGB);
    for (unsigned y = 0; y < source.Height(); ++y)
        for (unsigned x = 0; x < source.Width(); ++x) {
            rgb_color want = colour_at(source, x, y);
            rgb_color got = colour_at(*rgb, x, y);
            ASSERT_EQ(got.r, want.r) << where(source, x, y);
            ASSERT_EQ(got.g, want.g) << where(source, x, y);
            ASSERT_EQ(got.b, want.b) << where(source, x, y);
        }
}

TEST(ImageOpsTest, ConversionsMatchThePixelDefinitionsOnEveryFormatAndWidth) {
    // One generator runs through all the images, so a change to the formats, widths or heights
    // also changes the images drawn after it.
    std::mt19937 rng(20240104);
    for (ImageFormat format : kSourceFormats)
        for (unsigned width = 1; width <= kMaxWidth; ++width)
            for (unsigned height : kHeights) {
                std::unique_ptr<BitmapBuffer> source = random_image(format, width, height, &rng);
                SCOPED_TRACE(where(*source, 0, 0));
                check_gray(*source);
                check_rgb(*source);
                for (int threshold : kThresholds) check_mono(*source, threshold);
            }
}

// Wide rows run through the kernels' blocks many times over, and a row may
// start anywhere in memory.
TEST(ImageOpsTest, WideRowsMatchThePixelDefinitions) {
    std::mt19937 rng(7);
    for (ImageFormat format : kSourceFormats)
        for (unsigned width : {640u, 1001u}) {
            // Height 3 is the smallest that has the unwritten row. Width 640 fills its 1-bit rows
            // exactly, while 1001 leaves one pixel in a last byte.
            std::unique_ptr<BitmapBuffer> source = random_image(format, width, 3, &rng);
            SCOPED_TRACE(where(*source, 0, 0));
            check_gray(*source);
            check_rgb(*source);
            check_mono(*source, 128);
        }
}

// The RGB grey kernel against grey_of for every colour there is, in rows
// that start at every offset of a block.
TEST(ImageOpsTest, GreyKernelMatchesGreyOfForEveryColour) {
    const unsigned kRow = 4096 + 13;
    std::vector<unsigned char> rgb(3 * kRow);
    std::vector<unsigned char> grey(kRow);
    uint32_t next = 0;
    unsigned offset = 0;
    while (next < (1u << 24)) {
        // Starts run from 0 to 16 and round again, so the length changes too: 4109 pixels from
        // start 0, 4093 from start 16.
        const unsigned start = offset++ % 17;
        unsigned n = 0;
        // Stops at the end of the row or after the last colour, so the final row may be shorter.
        // The counter packs the channels: 0x0180FF is r 1, g 128, b 255.
        for (; start + n < kRow && next < (1u << 24); ++n, ++next) {
            unsigned char* p = &rgb[3 * (start + n)];
            p[0] = static_cast<unsigned char>(next >> 16);
            p[1] = static_cast<unsigned char>(next >> 8);
            p[2] = static_cast<unsigned char>(next);
        }
        ozu_host::grey_row_of_rgb(&rgb[3 * start], &grey[start], n);
        // Only the n pixels just converted are compared; entries before the start may still hold
        // results of earlier rows.
        for (unsigned i = 0; i < n; ++i) {
            const unsigned char* p = &rgb[3 * (start + i)];
            ASSERT_EQ(grey[start + i], grey_of(rgb_color(p[0], p[1], p[2])))
                << "r " << int(p[0]) << " g " << int(p[1]) << " b " << int(p[2]);
        }
    }
}

}  // namespace
