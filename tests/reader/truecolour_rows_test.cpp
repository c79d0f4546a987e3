// 16-, 24- and 32-bit rows and the bit-field channel extraction.
#include "reader_test_util.h"

#include <gtest/gtest.h>

namespace ozu_test {
namespace {

// Drives the channel extraction directly for single pixels and then the row reader that takes a
// stream, a buffer and the masks. The pixel tests fix how a field of a given width becomes 8 bits;
// the row tests fix stored row sizes, orientation, stride, short input and cancellation. Expected
// rows are rebuilt from the same formula that made the stored ones. After most reads the tests
// also check that the buffer has no row left locked, whether the read succeeded or failed.
struct PixelCase {
    const char* name;
    int bits;
    uint32_t masks[3];
    std::string stored;  // one pixel as stored
    int r, g, b;
};

TEST(Bitfield2RGB, OnePixel) {
    // Masks are listed red, green, blue, and stored bytes are little-endian, so FF 7F is 0x7FFF.
    // Fields of five or six bits are only shifted up: 31 becomes 248 and 63 becomes 252. Narrower
    // ones are scaled and rounded: 3 of 7 gives 109.3, so 109, and 2 of 7 gives 72.9, so 73. Wider
    // ones lose their low bits: 512 in a 10-bit field becomes 128.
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
        // A stored row takes a multiple of four bytes, so even a single 16-bit pixel needs four
        // bytes behind the pointer.
        src.resize(4, '\0');
        // The start values differ from every expected result, so an expected 0 passes only if the
        // function wrote it.
        unsigned char dst[3] = {1, 2, 3};
        // After the masks and depth come the destination stride (3), the width and the height.
        ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), c.masks[0], c.masks[1], c.masks[2], c.bits, 3,
                               1, 1, dst),
                  0);
        EXPECT_EQ(dst[0], c.r);
        EXPECT_EQ(dst[1], c.g);
        EXPECT_EQ(dst[2], c.b);
    }
}

TEST(Bitfield2RGB, RowsGoToTheOppositeEnd) {
    // Two 16-bit rows of width 3 (8 bytes each): source row 0 lands in
    // destination row 1.
    std::string src = bytes({0x00, 0x7C, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0});
    unsigned char dst[18] = {0};
    ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), 0x7C00, 0x03E0, 0x001F, 16, 9, 3, 2, dst), 0);
    EXPECT_EQ(dst[9], 248);  // red, row 1
    EXPECT_EQ(dst[2], 248);  // blue, row 0
    EXPECT_EQ(dst[0], 0);
    // Other depths convert nothing.
    unsigned char untouched[3] = {7, 7, 7};
    // The return value is 0 here too, so it does not tell whether anything was converted; only the
    // untouched bytes do.
    EXPECT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), 1, 1, 1, 24, 3, 1, 1, untouched), 0);
    EXPECT_EQ(untouched[0], 7);
}

struct RowCase {
    const char* name;
    int bits;
    unsigned width;
    // Pixel bytes rounded up to a multiple of four: width 13 at 24 bits is 39, stored as 40.
    std::size_t stored;  // bytes a stored row
};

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
                // Values stay within five bits so that one expectation serves all depths. Red
                // repeats every second row (k = 2 gives the same as k = 0), so it is blue, equal
                // to k, that identifies the row.
                uint32_t red = (k * 16 + x) & 0x1F, green = x & 0x1F, blue = k & 0x1F;
                // At 16 bits the values are packed as 5-5-5. At 24 and 32 bits each is shifted
                // left by three first, which gives the same bytes that the 5-bit fields expand to.
                if (c.bits == 16) r.push_back(red << 10 | green << 5 | blue);
                else r.push_back((red << 3) << 16 | (green << 3) << 8 | blue << 3);
            }
            rows.push_back(r);
        }
        std::string stored = pack_rows(c.bits, rows);
        // Checks the helper's padding first; with a wrong stored size the comparisons below would
        // mean nothing.
        ASSERT_EQ(stored.size(), c.stored * height);
        for (bool top_down : {false, true}) {
            auto buffer = make_buffer(c.width, height, IF_RGB);
            ByteStream in(stored);
            unsigned long rm = c.bits == 16 ? 0x7C00 : 0xFF0000, gm = c.bits == 16 ? 0x3E0 : 0xFF00,
                          bm = c.bits == 16 ? 0x1F : 0xFF;
            // The 24-bit case must give the right colours with all masks zero, because its byte
            // order is fixed.
            if (c.bits == 24) rm = gm = bm = 0;
            ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), rm, gm, bm, c.bits, nullptr, top_down));
            for (unsigned k = 0; k < height; ++k) {
                std::string want;
                for (unsigned x = 0; x < c.width; ++x) {
                    want.push_back(static_cast<char>(((k * 16 + x) & 0x1F) << 3));
                    want.push_back(static_cast<char>((x & 0x1F) << 3));
                    want.push_back(static_cast<char>((k & 0x1F) << 3));
                }
                EXPECT_EQ(row_bytes(*buffer, top_down ? k : height - 1 - k), want) << "stored row " << k;
            }
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
    }
}

TEST(ReadRGBData, TwentyFourBitsSwapsToRedGreenBlue) {
    std::string stored;
    // The value 0x030201 is stored low byte first as 1, 2, 3, which is blue, green, red.
    for (int k = 0; k < 8; ++k) stored += pack_row(24, std::vector<uint32_t>(8, 0x030201));
    auto buffer = make_buffer(8, 8, IF_RGB);
    ByteStream in(stored);
    ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0, 0, 0, 24, nullptr, false));
    EXPECT_EQ(row_bytes(*buffer, 0).substr(0, 3), bytes({3, 2, 1}));
}

// The file's rows follow the stored-row rule, not the buffer's stride: a
// buffer held with rows wider than its pixels still gets each file row.
TEST(ReadRGBData, TwentyFourBitsIntoAWiderStride) {
    // Width 8 has no padding in the file (24 bytes) and width 9 has one byte (27 + 1), so both
    // kinds of row meet the wider buffer.
    for (unsigned width : {8u, 9u}) {
        SCOPED_TRACE(width);
        const unsigned height = 8;
        std::string stored;
        for (unsigned k = 0; k < height; ++k)
            stored += pack_row(24, std::vector<uint32_t>(width, 0x010000 * k + 0x0102));
        std::unique_ptr<BitmapBuffer> buffer(
            new BitmapBuffer(width, height, 3 * width + 13, IF_RGB, 72, 0, nullptr, false));
        // Without a stride wider than the pixels this test would not exercise the difference it is
        // about.
        ASSERT_GT(buffer->Stride(), 3 * width);
        ByteStream in(stored);
        ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0, 0, 0, 24, nullptr, false));
        for (unsigned k = 0; k < height; ++k) {
            std::string want;
            for (unsigned x = 0; x < width; ++x) want += bytes({static_cast<int>(k), 1, 2});
            // Only the first 3 * width bytes are pixels; what follows in the buffer's row is not
            // compared.
            EXPECT_EQ(row_bytes(*buffer, height - 1 - k).substr(0, 3 * width), want) << "stored row " << k;
        }
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

TEST(ReadRGBData, ShortRowsFail) {
    const struct {
        // At width 9 a 24-bit row takes 28 bytes, so a cut of 30 removes the last row, the padding
        // byte of the row before it and one byte of that row's pixels. A 32-bit row has no
        // padding, so a cut of one byte already loses pixel data.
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
        // Rows must be released on the failing path as well.
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

TEST(ReadRGBData, CancellationStopsEveryDepth) {
    LuaFixture lua;
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        CancelScope scope;
        scope.request();
        // With 100 rows the stop comes early enough to leave most of the buffer untouched.
        auto buffer = make_buffer(8, 100, IF_RGB);
        ByteStream in(std::string(stored_row_size(bits, 8) * 100, '\x7F'));
        progress_callback record(lua.L(), "FromBMP");
        // A cancelled read still returns true, since it is not an error; the caller learns of the
        // stop from keep_going.
        ASSERT_TRUE(read_RGB_data(in.get(), buffer.get(), 0x7C00, 0x3E0, 0x1F, bits, &record, true));
        EXPECT_FALSE(record.keep_going);
        // Read top-down, stored row 11 is buffer row 11. It is the last one converted, and row 12
        // keeps the zeros it was created with.
        EXPECT_NE(row_bytes(*buffer, 11), std::string(24, '\0'));
        EXPECT_EQ(row_bytes(*buffer, 12), std::string(24, '\0'));
    }
}

}  // namespace
}  // namespace ozu_test
