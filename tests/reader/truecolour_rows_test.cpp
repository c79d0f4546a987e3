// 16-, 24- and 32-bit rows and the bit-field channel extraction; the wide
// paths (several pixels a step, chunked reads) against per-pixel models.
#include "reader_test_util.h"
#include "swap24.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ozu_test {
namespace {

// Tests how stored true-colour pixels become rows of red, green and blue bytes, first in single
// hand-worked pixels and small images, then in bulk against slow reference code. Bitfield2RGB and
// the 24-bit swap kernels are called directly on raw memory, while read_RGB_data is driven through
// a stream into a BitmapBuffer. model_channel gives the expected value of one channel and
// model_bitfield_row builds a whole expected row from it, so a change to the extraction rule has
// to be made there as well as in the fixed tables. The read tests also check the side effects of a
// read: row order, rows left locked, short input and a request to stop.
struct PixelCase {
    const char* name;
    int bits;
    // In the order red, green, blue, as they are passed on to Bitfield2RGB.
    uint32_t masks[3];
    std::string stored;  // one pixel as stored
    int r, g, b;
};

TEST(Bitfield2RGB, OnePixel) {
    // Stored bytes are little-endian, so E0 07 is 0x07E0; under the 5-6-5 green mask the top bit
    // is bit 10, and moving it to bit 7 gives 0xFC, which is 252. Narrow fields are scaled
    // instead: 5A 0F is 0x0F5A, whose 4-bit fields 15, 5 and 10 become 255, 85 and 170.
    const PixelCase cases[] = {
        {"5-5-5 white", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0xFF, 0x7F}), 248, 248, 248},
        {"5-5-5 red", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0x00, 0x7C}), 248, 0, 0},
        {"5-5-5 green", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0xE0, 0x03}), 0, 248, 0},
        {"5-5-5 blue", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0x1F, 0x00}), 0, 0, 248},
        {"5-5-5 top bit unused", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0x00, 0x80}), 0, 0, 0},
        {"5-5-5 no low-bit replication", 16, {0x7C00, 0x03E0, 0x001F}, bytes({0x21, 0x04}), 8, 8, 8},
        {"5-6-5 red", 16, {0xF800, 0x07E0, 0x001F}, bytes({0x00, 0xF8}), 248, 0, 0},
        {"5-6-5 green", 16, {0xF800, 0x07E0, 0x001F}, bytes({0xE0, 0x07}), 0, 252, 0},
        {"5-6-5 blue", 16, {0xF800, 0x07E0, 0x001F}, bytes({0x1F, 0x00}), 0, 0, 248},
        // Fields in other orders and widths: each channel from its own mask.
        {"blue on top, 5-5-5", 16, {0x001F, 0x03E0, 0x7C00}, bytes({0x1F, 0x00}), 248, 0, 0},
        {"blue on top, blue field", 16, {0x001F, 0x03E0, 0x7C00}, bytes({0x00, 0x7C}), 0, 0, 248},
        // Fields narrower than 5 bits are scaled to full intensity.
        {"4-4-4", 16, {0x0F00, 0x00F0, 0x000F}, bytes({0x5A, 0x0F}), 255, 85, 170},
        {"1-1-1 full", 16, {0x0004, 0x0002, 0x0001}, bytes({0x07, 0x00}), 255, 255, 255},
        {"1-1-1 red only", 16, {0x0004, 0x0002, 0x0001}, bytes({0x04, 0x00}), 255, 0, 0},
        {"2-2-2", 16, {0x0030, 0x000C, 0x0003}, bytes({0x26, 0x00}), 170, 85, 170},
        {"3-3-2 full", 16, {0x00E0, 0x001C, 0x0003}, bytes({0xFF, 0x00}), 255, 255, 255},
        {"3-3-2: 3 of 7 is 109, 2 of 7 is 73", 16, {0x00E0, 0x001C, 0x0003}, bytes({0x69, 0x00}), 109, 73, 85},
        {"32-bit 1-bit fields on top", 32, {0x80000000, 0x40000000, 0x20000000}, bytes({0, 0, 0, 0xA0}), 255, 0, 255},
        {"9-bit red field keeps its top 8 bits", 16, {0xFF80, 0x0070, 0x000F}, bytes({0x80, 0xFF}), 255, 0, 0},
        {"masks above bit 15 see nothing", 16, {0xFF0000, 0x03E0, 0x001F}, bytes({0xFF, 0xFF}), 0, 248, 248},
        {"zero mask gives 0 at 16 bits", 16, {0, 0x03E0, 0x001F}, bytes({0xFF, 0x7F}), 0, 248, 248},
        {"32-bit default masks", 32, {0xFF0000, 0x00FF00, 0x0000FF}, bytes({0x10, 0x20, 0x30, 0x40}), 0x30, 0x20, 0x10},
        {"32-bit masks one byte up",
         32,
         {0xFF000000, 0x00FF0000, 0x0000FF00},
         bytes({0x10, 0x20, 0x30, 0x40}),
         0x40,
         0x30,
         0x20},
        {"32-bit zero masks take byte 0", 32, {0, 0, 0}, bytes({0x10, 0x20, 0x30, 0x40}), 0x10, 0x10, 0x10},
        {"32-bit 10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, bytes({0xFF, 0x03, 0xF0, 0x3F}), 255, 0, 255},
        {"32-bit 10-10-10 halves",
         32,
         {0x3FF00000, 0x000FFC00, 0x000003FF},
         bytes({0x00, 0x02, 0x08, 0x20}),
         128,
         128,
         128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = c.stored;
        // A row is stored in multiples of 4 bytes, so a lone 16-bit pixel gets 2 bytes of padding
        // to make its row complete.
        src.resize(4, '\0');
        // Starts with values that differ from each expected result, so that a channel expected to
        // be 0 passes only if it was really written.
        unsigned char dst[3] = {1, 2, 3};
        // The arguments after the depth are the destination's bytes per row, the width and the
        // height: 3, 1 and 1 here.
        ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), c.masks[0], c.masks[1], c.masks[2], c.bits, 3,
                               1, 1, dst),
                  0);
        EXPECT_EQ(dst[0], c.r);
        EXPECT_EQ(dst[1], c.g);
        EXPECT_EQ(dst[2], c.b);
    }
}

// Uses a red pixel in the first source row and a blue one in the second, so that a missing flip
// shows up as the wrong colour at both ends of the destination.
TEST(Bitfield2RGB, RowsGoToTheOppositeEnd) {
    // Two 16-bit rows of width 3 (8 bytes each): source row 0 lands in
    // destination row 1.
    std::string src = bytes({0x00, 0x7C, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0});
    unsigned char dst[18] = {0};
    // Three pixels of 2 bytes take 6 bytes, padded to 8 in the source, while a destination row is
    // 9 bytes. Offset 9 is therefore the red byte of row 1, and offset 2 the blue byte of row 0.
    ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), 0x7C00, 0x03E0, 0x001F, 16, 9, 3, 2, dst), 0);
    EXPECT_EQ(dst[9], 248);  // red, row 1
    EXPECT_EQ(dst[2], 248);  // blue, row 0
    EXPECT_EQ(dst[0], 0);
    // Other depths convert nothing.
    unsigned char untouched[3] = {7, 7, 7};
    // The answer is 0 here too, so the return value does not tell a caller that the depth was not
    // converted; the unchanged destination does.
    EXPECT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), 1, 1, 1, 24, 3, 1, 1, untouched), 0);
    EXPECT_EQ(untouched[0], 7);
}

struct RowCase {
    const char* name;
    int bits;
    unsigned width;
    std::size_t stored;  // bytes a stored row
};

// Builds an image from known channel values, checks the packed size, then reads it in both
// orientations and rebuilds the expected bytes from the same formulas.
TEST(ReadRGBData, StoredRowSizesOrderAndOrientation) {
    const RowCase cases[] = {
        {"24 bits, width 1... 8: 3 + 1 padding at width 9", 24, 9, 28},
        {"24 bits, width 8: 24, no padding", 24, 8, 24},
        {"24 bits, width 13: 39 + 1", 24, 13, 40},
        {"16 bits, width 9: 18 + 2", 16, 9, 20},
        {"16 bits, width 8: 16", 16, 8, 16},
        {"32 bits, width 9: 36", 32, 9, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned height = 8;
        std::vector<std::vector<uint32_t>> rows;
        for (unsigned k = 0; k < height; ++k) {
            std::vector<uint32_t> r;
            for (unsigned x = 0; x < c.width; ++x) {
                // Each channel stays within 5 bits so that one picture fits all depths: 16-bit
                // pixels hold the values as they are, wider ones hold them shifted left by 3, and
                // both must read back the same. For k = 1 and x = 2 the values are 18, 2 and 1,
                // which come back as 144, 16 and 8.
                uint32_t red = (k * 16 + x) & 0x1F, green = x & 0x1F, blue = k & 0x1F;
                if (c.bits == 16) r.push_back(red << 10 | green << 5 | blue);
                else r.push_back((red << 3) << 16 | (green << 3) << 8 | blue << 3);
            }
            rows.push_back(r);
        }
        std::string stored = pack_rows(c.bits, rows);
        // Checks the input itself before it is decoded: at 24 bits and width 9, 27 bytes of pixels
        // and 1 of padding make 28. A wrong size here would make later failures misleading.
        ASSERT_EQ(stored.size(), c.stored * height);
        for (bool top_down : {false, true}) {
            auto buffer = make_buffer(c.width, height, IF_RGB);
            ByteStream in(stored);
            unsigned long rm = c.bits == 16 ? 0x7C00 : 0xFF0000, gm = c.bits == 16 ? 0x3E0 : 0xFF00,
                          bm = c.bits == 16 ? 0x1F : 0xFF;
            // The 24-bit case passes zero masks and still expects all three channels, so the byte
            // order alone decides the colours at that depth.
            if (c.bits == 24) rm = gm = bm = 0;
            ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), rm, gm, bm, c.bits, nullptr, top_down));
            for (unsigned k = 0; k < height; ++k) {
                std::string want;
                for (unsigned x = 0; x < c.width; ++x) {
                    want.push_back(static_cast<char>(((k * 16 + x) & 0x1F) << 3));
                    want.push_back(static_cast<char>((x & 0x1F) << 3));
                    want.push_back(static_cast<char>((k & 0x1F) << 3));
                }
                // Bottom-up input puts stored row 0 in the last buffer row, which is row 7 of 8;
                // top-down input keeps the stored order.
                EXPECT_EQ(row_bytes(*buffer, top_down ? k : height - 1 - k), want) << "stored row " << k;
            }
            // Each row the reader locked must have been released by the time it returns.
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
    }
}

TEST(ReadRGBData, TwentyFourBitsSwapsToRedGreenBlue) {
    std::string stored;
    // The value carries red in its third byte, so 0x030201 means red 3, green 2, blue 1.
    for (int k = 0; k < 8; ++k) stored += pack_row(24, std::vector<uint32_t>(8, 0x030201));
    auto buffer = make_buffer(8, 8, IF_RGB);
    ByteStream in(stored);
    ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0, 0, 0, 24, nullptr, false));
    EXPECT_EQ(row_bytes(*buffer, 0).substr(0, 3), bytes({3, 2, 1}));
}

// The file's rows follow the stored-row rule, not the buffer's stride: a
// buffer held with rows wider than its pixels still gets each file row.
TEST(ReadRGBData, TwentyFourBitsIntoAWiderStride) {
    // Width 8 gives file rows of 24 bytes without padding, width 9 gives 27 bytes and 1 of
    // padding, so both kinds of file row meet a stride that differs from them.
    for (unsigned width : {8u, 9u}) {
        SCOPED_TRACE(width);
        const unsigned height = 8;
        std::string stored;
        for (unsigned k = 0; k < height; ++k)
            stored += pack_row(24, std::vector<uint32_t>(width, 0x010000 * k + 0x0102));
        std::unique_ptr<BitmapBuffer> buffer(
            new BitmapBuffer(width, height, 3 * width + 13, IF_RGB, 72, 0, nullptr, false));
        // Without a stride wider than the pixels the rest of the test would prove nothing, so it
        // stops here if the buffer did not keep the one requested.
        ASSERT_GT(buffer->Stride(), 3 * width);
        ByteStream in(stored);
        ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0, 0, 0, 24, nullptr, false));
        for (unsigned k = 0; k < height; ++k) {
            std::string want;
            for (unsigned x = 0; x < width; ++x) want += bytes({static_cast<int>(k), 1, 2});
            // Compares the pixel bytes and leaves out the extra bytes at the end of the wide row,
            // whose content is not laid down.
            EXPECT_EQ(row_bytes(*buffer, height - 1 - k).substr(0, 3 * width), want) << "stored row " << k;
        }
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// Cuts bytes off the end of an image of 8 rows. The read may succeed as long as just the padding
// of the last row is lost, and must fail once a pixel byte is missing.
TEST(ReadRGBData, ShortRowsFail) {
    const struct {
        int bits;
        std::size_t cut;  // bytes taken off the end
    } cases[] = {{24, 1}, {24, 30}, {16, 1}, {16, 2}, {32, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::string stored(stored_row_size(c.bits, 9) * 8, '\x11');
        stored.resize(stored.size() - c.cut);
        // 24-bit rows end with 1 padding byte, 16-bit ones with 2: the last
        // row may lack them.
        bool whole = (c.bits == 24 && c.cut == 1) || (c.bits == 16 && c.cut <= 2);
        auto buffer = make_buffer(9, 8, IF_RGB);
        ByteStream in(stored);
        EXPECT_EQ(read_RGB_data(in.get(), buffer.get(), 0xFF0000, 0xFF00, 0xFF, c.bits, nullptr, false), whole);
        // Holds for the failing cases as well: giving up early must not leave a row locked.
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// The request is raised before the read begins, yet the first rows are still delivered, because
// the reader notices it when it polls. Rows are read top-down so that buffer row numbers match the
// order of arrival.
TEST(ReadRGBData, CancellationStopsEveryDepth) {
    LuaFixture lua;
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        CancelScope scope;
        scope.request();
        auto buffer = make_buffer(8, 100, IF_RGB);
        ByteStream in(std::string(stored_row_size(bits, 8) * 100, '\x7F'));
        progress_callback record(lua.L(), "FromBMP");
        // A cancelled read still answers true; the caller learns of the stop from keep_going, not
        // from the result.
        ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0x7C00, 0x3E0, 0x1F, bits, &record, true));
        EXPECT_FALSE(record.keep_going);
        // Rows up to 11 arrive before the stop and row 12 does not. The second check relies on a
        // new buffer holding zeros, and the 0x7F input on giving non-zero pixels at each depth. A
        // change in how often the reader polls moves this boundary.
        EXPECT_NE(row_bytes(*buffer, 11), std::string(24, '\0'));
        EXPECT_EQ(row_bytes(*buffer, 12), std::string(24, '\0'));
    }
}

// One channel by the documented rule: a field of 5 bits or more is (v AND
// mask) moved so that the mask's highest set bit lands on bit 7, low byte
// kept; a narrower one is scaled to 0..255, rounded to nearest.
unsigned model_channel(uint32_t v, uint32_t mask) {
    // Must come first: with no bit set, the two searches below would never find an end and would
    // shift out of range.
    if (mask == 0) return 0;
    int top = 31, low = 0;
    while (((mask >> top) & 1u) == 0) --top;
    while (((mask >> low) & 1u) == 0) ++low;
    uint32_t field = v & mask;
    // The width is counted from the lowest to the highest set bit, gaps included, so 0x8001 counts
    // as 16 bits and takes the shifting path although it has just two bits set.
    if (top - low + 1 < 5) {
        uint32_t max = mask >> low;
        // Adding half of max before dividing rounds to nearest: 3 of 7 gives (765 + 3) / 7 = 109,
        // and 2 of 7 gives (510 + 3) / 7 = 73.
        return ((field >> low) * 255 + max / 2) / max;
    }
    // Mask 0x001F has its top bit at 4, so a full field moves left by 3 to 248. Mask 0xFF80 has it
    // at 15, so the field moves right by 8 and its lowest bit drops out.
    uint32_t moved = top >= 7 ? field >> (top - 7) : field << (7 - top);
    return moved & 0xFFu;
}

// Expected output for one stored row. Padding after the last pixel may be present in src and is
// not looked at, but src must hold at least width pixels.
std::string model_bitfield_row(const std::string& src, int bits, const uint32_t masks[3], unsigned width) {
    std::string out;
    for (unsigned j = 0; j < width; ++j) {
        uint32_t v = 0;
        const int bytes_a_pixel = bits / 8;
        for (int b = 0; b < bytes_a_pixel; ++b)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(src[bytes_a_pixel * j + b])) << (8 * b);
        for (int c = 0; c < 3; ++c) {
            // At 16 bits a mask counts by its low half alone, so 0xFF0000 becomes 0 and the
            // channel reads 0. At 32 bits a zero mask is replaced by 0xFF, so the channel takes
            // byte 0 of the pixel.
            uint32_t m = bits == 16 ? masks[c] & 0xFFFFu : masks[c];
            if (m == 0 && bits == 32) m = 0xFF;
            out.push_back(static_cast<char>(model_channel(v, m)));
        }
    }
    return out;
}

// The 24-bit swap, with each kernel this processor has on its own (the wide
// ones leave their tail to the next), in place and into another row, at
// every start within a cache line: bytes 0 and 2 of each pixel trade places
// and nothing past the row changes.
TEST(Swap24, KernelsMatchThePixelRule) {
    using Kernel = unsigned (*)(const unsigned char*, unsigned char*, unsigned);
    // Each kernel returns how many pixels, counted from the left, it has finished. The dispatcher
    // completes the whole row, so its wrapper returns the full width.
    std::vector<std::pair<const char*, Kernel>> kernels = {
        {"dispatch", [](const unsigned char* s, unsigned char* d, unsigned w) {
             ozu::swap24_row(s, d, w);
             return w;
         }}};
#ifdef OZU_X86_SIMD
    // The wide kernels use instructions that not every x86 processor has, so each is called only
    // after its own check.
    if (ozu::have_ssse3()) kernels.push_back({"ssse3", ozu::swap24_wide});
    if (ozu::have_avx512vbmi()) kernels.push_back({"avx512vbmi", ozu::swap24_vbmi});
#endif
    const std::size_t guard = 64;
    for (const auto& kernel : kernels) {
        for (unsigned width = 0; width <= 200; ++width) {
            for (unsigned start : {0u, 1u, 13u, 63u}) {
                for (bool in_place : {true, false}) {
                    SCOPED_TRACE(std::string(kernel.first) + ", width " + std::to_string(width) + ", at " +
                                 std::to_string(start) + (in_place ? ", in place" : ""));
                    const std::string src = random_bytes(start + 3 * width + guard, width * 7 + start);
                    // For a separate destination the row starts with unrelated bytes, so a pixel
                    // that is never written does not match by accident.
                    std::string out = in_place ? src : random_bytes(src.size(), width + 99);
                    // Copied from the destination before the kernel runs: the bytes ahead of start
                    // and the guard behind the row are thereby expected to stay as they were.
                    std::string want = out;
                    for (unsigned j = 0; j < width; ++j) {
                        want[start + 3 * j] = src[start + 3 * j + 2];
                        want[start + 3 * j + 1] = src[start + 3 * j + 1];
                        want[start + 3 * j + 2] = src[start + 3 * j];
                    }
                    const unsigned char* from =
                        reinterpret_cast<const unsigned char*>(in_place ? out.data() : src.data()) + start;
                    unsigned char* to = reinterpret_cast<unsigned char*>(&out[0]) + start;
                    const unsigned done = kernel.second(from, to, width);
                    ASSERT_LE(done, width);
                    // The pixels a wide kernel leaves (it may have copied
                    // them unchanged), as its caller finishes them.
                    for (unsigned j = done; j < width; ++j) {
                        // Reads from src, which stays untouched even when the kernel works in
                        // place; taking the bytes from out would fail once the first assignment
                        // had overwritten one of the pair.
                        out[start + 3 * j] = src[start + 3 * j + 2];
                        out[start + 3 * j + 1] = src[start + 3 * j + 1];
                        out[start + 3 * j + 2] = src[start + 3 * j];
                    }
                    EXPECT_TRUE(out == want);
                }
            }
        }
    }
}

TEST(Bitfield2RGB, MatchesTheRuleForEveryMaskKindAndWidth) {
    // Beyond the usual layouts these cover reversed channel order, masks with gaps, overlapping
    // masks, fields under 5 bits, and masks that are zero or lie wholly above bit 15.
    const uint32_t masks16[][3] = {{0x7C00, 0x03E0, 0x001F},
                                   {0xF800, 0x07E0, 0x001F},
                                   {0x001F, 0x03E0, 0x7C00},
                                   {0x0F00, 0x00F0, 0x000F},
                                   {0xFF80, 0x0070, 0x000F},
                                   {0xFF0000, 0x03E0, 0x001F},
                                   {0, 0, 0},
                                   {0x8001, 0x0660, 0x0003},
                                   {0xFFFF, 0x00FF, 0x0001},
                                   {0x0004, 0x0002, 0x0001},
                                   {0x00E0, 0x001C, 0x0003},
                                   {0x3000, 0x0C00, 0x8000}};
    const uint32_t masks32[][3] = {
        {0xFF0000, 0x00FF00, 0x0000FF},       {0xFF000000, 0x00FF0000, 0x0000FF00}, {0, 0, 0},
        {0x3FF00000, 0x000FFC00, 0x000003FF}, {0x000000FF, 0x0000FF00, 0x00FF0000}, {0x0F0F0000, 0x80000001, 0x70},
        {0xFFFFFFFF, 0x00000001, 0x000F0000}, {0x80000000, 0x0F000000, 0x00000070}};
    for (int bits : {16, 32}) {
        const auto& list = bits == 16 ? std::vector<const uint32_t*>{std::begin(masks16), std::end(masks16)}
                                      : std::vector<const uint32_t*>{std::begin(masks32), std::end(masks32)};
        for (const uint32_t* m : list) {
            for (unsigned width = 1; width <= 40; ++width) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) + ", masks " +
                             std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]));
                // Pairs of 16-bit pixels fill 4 bytes, so an odd width is rounded up: width 3
                // takes 8 bytes, the same as width 4.
                const std::size_t src_row = bits == 16 ? (width + 1) / 2 * 4 : 4 * width;
                std::string src = random_bytes(2 * src_row, width * 7 + bits);
                // Two rows back to back, and a guard after them: nothing may
                // be written outside 3 x width bytes a row.
                std::string dst(6 * width + 16, '\x5a');
                ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), m[0], m[1], m[2], bits, 3 * width,
                                       width, 2, reinterpret_cast<unsigned char*>(&dst[0])),
                          0);
                const uint32_t masks[3] = {m[0], m[1], m[2]};
                // The first source row is expected in the second destination row, and the second
                // source row in the first.
                EXPECT_EQ(dst.substr(3 * width, 3 * width),
                          model_bitfield_row(src.substr(0, src_row), bits, masks, width));
                EXPECT_EQ(dst.substr(0, 3 * width), model_bitfield_row(src.substr(src_row), bits, masks, width));
                EXPECT_EQ(dst.substr(6 * width), std::string(16, '\x5a'));
            }
        }
    }
}

// Stored rows of every true-colour depth through read_RGB_data, both
// orientations, against per-pixel models; the image is large enough that
// its rows come in several chunks.
TEST(ReadRGBData, RowsOfEveryDepthMatchPerPixelModels) {
    for (int bits : {16, 24, 32}) {
        for (unsigned width : {8u, 9u, 13u, 37u, 70u, 3001u}) {
            // The height of 130 at width 3001 gives between about 780 KB and 1.56 MB of data,
            // depending on the depth; the narrow images cover row ends and padding instead.
            const unsigned height = width > 1000 ? 130 : 9;
            const std::size_t packed = (static_cast<std::size_t>(width) * bits + 7) / 8;
            // Both forms round up to a multiple of 4 bytes. At width 37, 24-bit pixels take 111
            // bytes and are stored in 112.
            const std::size_t stored = bits == 16 ? (width + 1) / 2 * 4 : (packed + 3) / 4 * 4;
            std::string data = random_bytes(stored * height, width + bits);
            for (bool top_down : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                             (top_down ? ", top-down" : ", bottom-up"));
                // The 5-6-5 masks are also passed at 24 bits, where the expected row is a plain
                // byte swap, so they must have no effect there.
                const uint32_t masks[3] = {bits == 32 ? 0xFF0000u : 0xF800u, bits == 32 ? 0xFF00u : 0x07E0u,
                                           bits == 32 ? 0xFFu : 0x001Fu};
                auto buffer = make_buffer(width, height, IF_RGB);
                ByteStream in(data);
                ASSERT_TRUE(
                    read_RGB_data(in.get(), buffer.get(), masks[0], masks[1], masks[2], bits, nullptr, top_down));
                for (unsigned k = 0; k < height; ++k) {
                    std::string s = data.substr(stored * k, stored);
                    std::string want;
                    if (bits == 24) {
                        for (unsigned j = 0; j < width; ++j) {
                            want.push_back(s[3 * j + 2]);
                            want.push_back(s[3 * j + 1]);
                            want.push_back(s[3 * j]);
                        }
                    } else {
                        want = model_bitfield_row(s, bits, masks, width);
                    }
                    unsigned row = top_down ? k : height - 1 - k;
                    // Stops at the first wrong row, since one fault in a large image would
                    // otherwise be reported for up to 130 rows.
                    ASSERT_EQ(row_bytes(*buffer, row), want) << "stored row " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ozu_test
