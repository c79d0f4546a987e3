// check_header on parsed headers made by hand: which rule refuses a header
// (the size limits, too large before too small), the depths each header kind may have, the decoder, the
// colour count and where the masks and the table lie.
#include "bmp_codec.h"
#include "read_layout.h"
#include "status.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using ozu::BmpHeader;
using ozu::Decoder;
using ozu::HeaderKind;
using ozu::ReadPlan;
using ozu::Reason;

struct HeaderCase {
    const char* name;
    HeaderKind kind;
    uint32_t header_size;
    uint32_t width, height, bpp, compression;
    uint32_t colors = 0;
    uint32_t offset = 0;
};

struct Judged {
    Reason reason;    // the rule that refuses the header; kRead when it passes
    const char* key;  // the refusal's message key
    Decoder decoder = Decoder::kRefused;
    int colors = 0;
    uint64_t entries_in_file = 0;
    uint64_t table_at = 0;
    unsigned file_masks = 0;
};

struct CheckCase {
    HeaderCase header;
    Judged judged;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.header.name; }

BmpHeader header_of(const HeaderCase& c) {
    BmpHeader h;
    h.kind = c.kind;
    h.header_size = c.header_size;
    h.width = c.width;
    h.height = c.height;
    h.bpp = c.bpp;
    h.compression = c.compression;
    h.colors = c.colors;
    h.offset = c.offset;
    return h;
}

const HeaderKind kCore = HeaderKind::kCore, kOs2 = HeaderKind::kOs2, kWin = HeaderKind::kWindows;
const Reason kAccepted = Reason::kRead;
// Where the table starts behind a file header and a Windows 3 header.
const uint64_t kBehind40 = 14 + 40;

class CheckHeader : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckHeader, RefusesOrPlans) {
    const CheckCase& c = GetParam();
    ReadPlan plan;
    const ozu::ReadResult r = ozu::check_header(header_of(c.header), &plan);
    EXPECT_EQ(ozu::reason_name(r.reason), std::string(ozu::reason_name(c.judged.reason)));
    if (c.judged.reason != kAccepted) {
        EXPECT_TRUE(r.refused());
        EXPECT_STREQ(r.key, c.judged.key);
        EXPECT_EQ(r.code, ozu::kResultFailed);
        return;
    }
    ASSERT_FALSE(r.refused()) << r.key;
    EXPECT_EQ(r.key, nullptr);
    EXPECT_EQ(r.code, ozu::kResultOk);
    EXPECT_EQ(plan.decoder, c.judged.decoder);
    if (plan.decoder == Decoder::kEmbedded) return;  // the stream's header decides the rest
    EXPECT_EQ(plan.colors, c.judged.colors);
    EXPECT_EQ(plan.entries_in_file, c.judged.entries_in_file);
    EXPECT_EQ(plan.table_at, c.judged.table_at);
    EXPECT_EQ(plan.file_masks, c.judged.file_masks);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sizes, CheckHeader, testing::Values(
    CheckCase{{"largest_area", kWin, 40, 40000, 10000, 24, 0}, {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, kBehind40}},
    CheckCase{{"one_wider_than_the_limit", kWin, 40, 40001, 1, 24, 0}, {Reason::kWidthTooLarge, ozu::kKeyTooLarge}},
    CheckCase{{"one_taller_than_the_limit", kWin, 40, 1, 40001, 24, 0}, {Reason::kHeightTooLarge, ozu::kKeyTooLarge}},
    CheckCase{{"sides_within_area_beyond", kWin, 40, 20001, 20000, 24, 0}, {Reason::kTooManyPixels, ozu::kKeyTooLarge}},
    CheckCase{{"zero_wide_and_too_tall", kWin, 40, 0, 50000, 24, 0}, {Reason::kHeightTooLarge, ozu::kKeyTooLarge}},
    CheckCase{{"zero_wide", kWin, 40, 0, 5, 24, 0}, {Reason::kWidthTooSmall, ozu::kKeyTooSmall}},
    CheckCase{{"zero_tall", kWin, 40, 5, 0, 24, 0}, {Reason::kHeightTooSmall, ozu::kKeyTooSmall}},
    CheckCase{{"top_down_smallest_int", kWin, 40, 5, 0x80000000u, 24, 0}, {Reason::kHeightTooLarge, ozu::kKeyTooLarge}},
    CheckCase{{"top_down_zero_after_sign", kWin, 40, 5, 0xFFFFFFFFu, 24, 0},
              {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, kBehind40}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.header.name); });

INSTANTIATE_TEST_SUITE_P(Decoders, CheckHeader, testing::Values(
    // OS/2 1.x: 1, 4, 8 and 24 bits, always the full table of 3-byte entries.
    CheckCase{{"core_8", kCore, 12, 5, 5, 8, 0, 99}, {kAccepted, nullptr, Decoder::kIndexed, 256, 256, 26}},
    CheckCase{{"core_1", kCore, 12, 5, 5, 1, 0}, {kAccepted, nullptr, Decoder::kIndexed, 2, 2, 26}},
    CheckCase{{"core_24", kCore, 12, 5, 5, 24, 0}, {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, 26}},
    CheckCase{{"core_16", kCore, 12, 5, 5, 16, 0}, {Reason::kCoreDepth, ozu::kKeyUnsupportedFile}},
    CheckCase{{"core_2", kCore, 12, 5, 5, 2, 0}, {Reason::kCoreDepth, ozu::kKeyUnsupportedFile}},
    // OS/2 2.x: Huffman 1D and PNG refused, RLE24 only at 24 bits.
    CheckCase{{"os2_huffman", kOs2, 64, 5, 5, 1, 3}, {Reason::kHuffmanCompression, ozu::kKeyUnsupportedFile}},
    CheckCase{{"os2_rle24", kOs2, 64, 5, 5, 24, 4}, {kAccepted, nullptr, Decoder::kRLE24, 0, 0, 78}},
    CheckCase{{"os2_rle24_at_8_bits", kOs2, 64, 5, 5, 8, 4}, {Reason::kRle24Depth, ozu::kKeyUnsupportedFile}},
    CheckCase{{"os2_png", kOs2, 64, 5, 5, 24, 5}, {Reason::kOs2Stream, ozu::kKeyUnsupportedFile}},
    CheckCase{{"os2_rle8", kOs2, 16, 5, 5, 8, 1}, {kAccepted, nullptr, Decoder::kRLE8, 256, 256, 30}},
    // Windows: streams under the header sizes that carry them, whatever the depth.
    CheckCase{{"jpeg_v3", kWin, 40, 5, 5, 0, 4}, {kAccepted, nullptr, Decoder::kEmbedded}},
    CheckCase{{"png_v5", kWin, 124, 5, 5, 0, 5}, {kAccepted, nullptr, Decoder::kEmbedded}},
    CheckCase{{"png_under_odd_header", kWin, 100, 5, 5, 24, 5}, {Reason::kStreamHeaderSize, ozu::kKeyUnsupportedFile}},
    CheckCase{{"rle8", kWin, 40, 5, 5, 8, 1}, {kAccepted, nullptr, Decoder::kRLE8, 256, 256, kBehind40}},
    CheckCase{{"rle4", kWin, 40, 5, 5, 4, 2}, {kAccepted, nullptr, Decoder::kRLE4, 16, 16, kBehind40}},
    // Run lengths by the compression alone, whatever the depth.
    CheckCase{{"rle4_at_8_bits", kWin, 40, 5, 5, 8, 2}, {kAccepted, nullptr, Decoder::kRLE4, 256, 256, kBehind40}},
    // An indexed depth of a compression no decoder reads passes here; the driver refuses it after
    // the masks and the table (its masks are read all the same).
    CheckCase{{"indexed_with_bitfields", kWin, 40, 5, 5, 8, 3}, {kAccepted, nullptr, Decoder::kRefused, 256, 256, 66, 3}},
    CheckCase{{"two_bits", kWin, 40, 5, 5, 2, 0}, {kAccepted, nullptr, Decoder::kIndexed, 4, 4, kBehind40}},
    CheckCase{{"rows64", kWin, 40, 5, 5, 64, 0}, {kAccepted, nullptr, Decoder::kRows64, 0, 0, kBehind40}},
    CheckCase{{"rows64_with_bitfields", kWin, 40, 5, 5, 64, 3}, {Reason::kDepthUnsupported, ozu::kKeyUnsupportedFile}},
    CheckCase{{"os2_rows64", kOs2, 64, 5, 5, 64, 0}, {Reason::kDepthUnsupported, ozu::kKeyUnsupportedFile}},
    CheckCase{{"zero_bits", kWin, 40, 5, 5, 0, 0}, {Reason::kDepthUnsupported, ozu::kKeyUnsupportedFile}},
    CheckCase{{"twelve_bits", kWin, 40, 5, 5, 12, 0}, {Reason::kDepthUnsupported, ozu::kKeyUnsupportedFile}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.header.name); });

INSTANTIATE_TEST_SUITE_P(TablesAndMasks, CheckHeader, testing::Values(
    // Three masks behind a Windows 3 header, four with alpha, none behind a header that holds them.
    CheckCase{{"masks_behind_header", kWin, 40, 5, 5, 16, 3}, {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, 66, 3}},
    CheckCase{{"alpha_masks_behind_header", kWin, 40, 5, 5, 32, 6}, {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, 70, 4}},
    CheckCase{{"masks_in_header", kWin, 56, 5, 5, 16, 3}, {kAccepted, nullptr, Decoder::kTrueColour, 0, 0, 70, 0}},
    // More colours than the depth uses: limited, the pixels behind all of them.
    CheckCase{{"colours_beyond_the_depth", kWin, 40, 5, 5, 4, 0, 300}, {kAccepted, nullptr, Decoder::kIndexed, 16, 300, kBehind40}},
    CheckCase{{"some_colours", kWin, 40, 5, 5, 8, 0, 10}, {kAccepted, nullptr, Decoder::kIndexed, 10, 10, kBehind40}},
    CheckCase{{"table_beside_true_colour", kWin, 40, 5, 5, 24, 0, 10}, {kAccepted, nullptr, Decoder::kTrueColour, 10, 10, kBehind40}},
    CheckCase{{"table_beyond_256", kWin, 40, 5, 5, 24, 0, 1000}, {kAccepted, nullptr, Decoder::kTrueColour, 256, 1000, kBehind40}},
    // OS/2 2.x: a pixel offset inside the table leaves room for fewer entries; Windows keeps its count.
    CheckCase{{"os2_offset_inside_table", kOs2, 64, 5, 5, 8, 0, 0, 78 + 16 * 4}, {kAccepted, nullptr, Decoder::kIndexed, 16, 16, 78}},
    CheckCase{{"os2_offset_behind_table", kOs2, 64, 5, 5, 8, 0, 0, 78 + 256 * 4}, {kAccepted, nullptr, Decoder::kIndexed, 256, 256, 78}},
    CheckCase{{"windows_offset_inside_table", kWin, 40, 5, 5, 8, 0, 0, kBehind40 + 16 * 4}, {kAccepted, nullptr, Decoder::kIndexed, 256, 256, kBehind40}}),
    [](const testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.header.name); });
// clang-format on

TEST(CheckHeaderPlan, OrientationFormatAndDefaultMasks) {
    ReadPlan plan;
    HeaderCase top_down{"top_down", kWin, 40, 7, 0xFFFFFFF9u, 16, 0};  // height -7
    ASSERT_FALSE(ozu::check_header(header_of(top_down), &plan).refused());
    EXPECT_TRUE(plan.top_down);
    EXPECT_EQ(plan.width, 7u);
    EXPECT_EQ(plan.height, 7u);
    EXPECT_EQ(plan.format, IF_RGB);
    EXPECT_EQ(plan.row_size, 21u);
    EXPECT_FALSE(plan.bitfields);
    EXPECT_EQ(plan.masks[0], 0x7C00u);
    EXPECT_EQ(plan.masks[1], 0x03E0u);
    EXPECT_EQ(plan.masks[2], 0x001Fu);

    HeaderCase indexed{"indexed", kWin, 40, 7, 3, 8, 0};
    ASSERT_FALSE(ozu::check_header(header_of(indexed), &plan).refused());
    EXPECT_FALSE(plan.top_down) << "a plan starts afresh";
    EXPECT_EQ(plan.format, IF_Indexed);
    EXPECT_EQ(plan.row_size, 7u);
    EXPECT_EQ(plan.entry_size, 4u);

    HeaderCase x32{"32", kWin, 40, 7, 3, 32, 0};
    ASSERT_FALSE(ozu::check_header(header_of(x32), &plan).refused());
    EXPECT_EQ(plan.masks[0], 0xFF0000u);
    EXPECT_EQ(plan.masks[2], 0x0000FFu);
}

}  // namespace
