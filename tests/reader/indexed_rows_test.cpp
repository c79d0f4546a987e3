// Uncompressed 1-, 2-, 4- and 8-bit rows and the packed-row expanders.
#include "reader_test_util.h"

#include <gtest/gtest.h>

namespace ozu_test {
namespace {

// Checks two layers of indexed-row decoding: the expanders, which widen packed 1-, 2- and 4-bit
// pixels in place to one byte each, and read_data, which takes padded stored rows from a stream
// into an image buffer. The expander tests call the converters on a string that holds packed input
// and widened output in turn, and also check the stride they hand back. The read_data tests build
// a stored stream, read it bottom-up, top-down or both, and compare whole buffer rows or single
// pixels. Short input, missing final padding, progress reports and cancellation are covered as
// well.
struct ExpandCase {
    const char* name;
    int bits;
    unsigned width;
    bool grey;
    std::string packed;
    std::string expected;
};

// Widens one row in place, so rows must already hold c.width bytes with the packed bytes at its
// front. stride goes in as the packed row distance and comes back as the widened one. The 1-bit
// converter takes no grey flag, and a depth other than 1 or 2 goes to the 4-bit one.
bool expand(const ExpandCase& c, std::string& rows, unsigned& stride) {
    unsigned char* p = reinterpret_cast<unsigned char*>(&rows[0]);
    switch (c.bits) {
    case 1: return Convert1BitTo8Bits(p, stride, c.width, 1);
    case 2: return Convert2BitTo8Bits(p, stride, c.width, 1, c.grey);
    default: return Convert4BitTo8Bits(p, stride, c.width, 1, c.grey);
    }
}

TEST(Expanders, WidenOneRow) {
    const ExpandCase cases[] = {
        {"1 bit, width 9: pixel 8 is bit 7 of byte 2", 1, 9, false, bytes({0xA5, 0x80}),
         bytes({1, 0, 1, 0, 0, 1, 0, 1, 1})},
        {"1 bit has no grey variant", 1, 8, true, bytes({0xFF}), bytes({1, 1, 1, 1, 1, 1, 1, 1})},
        {"2 bits, width 10", 2, 10, false, bytes({0x1B, 0xE4, 0x80}), bytes({0, 1, 2, 3, 3, 2, 1, 0, 2, 0})},
        {"2 bits grey: x 85", 2, 4, true, bytes({0x1B}), bytes({0, 85, 170, 255})},
        {"4 bits, width 8", 4, 8, false, bytes({0x12, 0x34, 0x56, 0x7A}), bytes({1, 2, 3, 4, 5, 6, 7, 10})},
        {"4 bits, odd width", 4, 3, false, bytes({0xAB, 0xC0}), bytes({10, 11, 12})},
        {"4 bits grey: x 17", 4, 2, true, bytes({0xA0}), bytes({170, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rows = c.packed;
        // The filler 0x77 (119) is in none of the expected rows, so a pixel the expander fails to
        // write shows up in the comparison.
        rows.resize(c.width, '\x77');
        unsigned stride = 4;
        ASSERT_TRUE(expand(c, rows, stride));
        EXPECT_EQ(stride, c.width);
        EXPECT_EQ(rows, c.expected);
    }
}

// The rows overlap while they widen: row 0 ends up in bytes 0 to 4, but byte 4 holds 0x67, the
// first packed byte of row 1. Writing row 0 before row 1 has been read would destroy pixels 6 and
// 7.
TEST(Expanders, SeveralRowsStrideApart) {
    // Two 4-bit rows of width 5 stored 4 bytes apart widen to rows 5 bytes apart.
    std::string rows = bytes({0x12, 0x34, 0x50, 0, 0x67, 0x89, 0xA0, 0, 0, 0});
    unsigned char* p = reinterpret_cast<unsigned char*>(&rows[0]);
    unsigned stride = 4;
    ASSERT_TRUE(Convert4BitTo8Bits(p, stride, 5, 2, false));
    EXPECT_EQ(stride, 5u);
    EXPECT_EQ(rows, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

struct RowCase {
    const char* name;
    int bits;
    unsigned width;
    std::vector<uint32_t> values;  // one stored row, repeated for every row
    std::size_t stored_size;       // packed + padding
};

// The size check comes before any read, so a wrong row built by the packing helper is not mistaken
// for a decoder error.
TEST(ReadData, StoredRowSizesAndValues) {
    const RowCase cases[] = {
        {"1 bit, width 9: 2 packed + 2 padding", 1, 9, {1, 0, 1, 1, 0, 0, 1, 0, 1}, 4},
        {"2 bits, width 10: 3 + 1", 2, 10, {0, 1, 2, 3, 3, 2, 1, 0, 2, 1}, 4},
        {"4 bits, width 8: 4, no padding", 4, 8, {1, 2, 3, 4, 5, 6, 7, 15}, 4},
        {"4 bits, width 11: 6 + 2", 4, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 8},
        {"8 bits, width 13: 13 + 3", 8, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 200, 255}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned height = 8;
        std::string stored;
        std::vector<std::vector<uint32_t>> rows;
        for (unsigned k = 0; k < height; ++k) {
            std::vector<uint32_t> r = c.values;
            // At 1 bit the first pixel alternates 0, 1, and at 2 bits it cycles 0 to 3. With eight
            // rows, k and 7 - k differ in parity, so a flipped image fails even at 1 bit.
            r[0] = k % (1u << c.bits);  // tells the rows apart
            rows.push_back(r);
        }
        stored = pack_rows(c.bits, rows);
        ASSERT_EQ(stored.size(), c.stored_size * height);
        for (bool top_down : {false, true}) {
            // Each orientation gets a new buffer and stream, so the second read starts at stored
            // row 0 and can't pass on rows left by the first.
            auto buffer = make_buffer(c.width, height, IF_Indexed);
            ByteStream in(stored);
            ASSERT_TRUE(read_data(in.get(), buffer.get(), c.bits, nullptr, top_down));
            for (unsigned k = 0; k < height; ++k) {
                std::string want;
                for (uint32_t v : rows[k]) want.push_back(static_cast<char>(v));
                // Bottom-up, stored row 0 lands in buffer row 7; top-down, it lands in row 0.
                EXPECT_EQ(row_bytes(*buffer, top_down ? k : height - 1 - k), want) << "stored row " << k;
            }
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
    }
}

// The buffer's format alone decides the scaling: 4-bit values are multiplied by 17 (10 gives 170)
// and 2-bit ones by 85 (2 gives 170), while a 1-bit value stays 1 even in a grey buffer.
TEST(ReadData, GreyBufferScalesTwoAndFourBits) {
    const struct {
        int bits;
        uint32_t value;
        int indexed;
        int grey;
    } cases[] = {{4, 0xA, 10, 170}, {2, 2, 2, 170}, {1, 1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::string stored;
        for (int k = 0; k < 8; ++k) stored += pack_row(c.bits, std::vector<uint32_t>(8, c.value));
        for (ImageFormat format : {IF_Indexed, IF_Gray}) {
            auto buffer = make_buffer(8, 8, format);
            ByteStream in(stored);
            ASSERT_TRUE(read_data(in.get(), buffer.get(), c.bits, nullptr, false));
            EXPECT_EQ(static_cast<int>(buffer->Row(3)[5]), format == IF_Gray ? c.grey : c.indexed);
        }
    }
}

TEST(ReadData, ShortDataFailsAfterStoringEarlierRows) {
    // Eight 8-bit rows of width 8, the last one cut short.
    std::string stored;
    for (int k = 0; k < 8; ++k) stored += std::string(8, static_cast<char>(k + 1));
    // Leaves 61 of 64 bytes, so stored row 7 has five of its eight pixels. The read must fail, yet
    // row 6 keeps its value 7 and no row stays locked.
    stored.resize(stored.size() - 3);
    auto buffer = make_buffer(8, 8, IF_Indexed);
    ByteStream in(stored);
    EXPECT_FALSE(read_data(in.get(), buffer.get(), 8, nullptr, true));
    EXPECT_EQ(row_bytes(*buffer, 6), std::string(8, '\x07'));
    EXPECT_EQ(buffer->LockedRows(), 0u);
}

TEST(ReadData, LastRowNeedsNoPadding) {
    // Width 9 at 8 bits: 3 padding bytes a row, missing after the last row.
    std::string stored;
    for (int k = 0; k < 8; ++k) stored += pack_row(8, std::vector<uint32_t>(9, k + 1));
    stored.resize(stored.size() - 3);
    auto buffer = make_buffer(9, 8, IF_Indexed);
    ByteStream in(stored);
    EXPECT_TRUE(read_data(in.get(), buffer.get(), 8, nullptr, false));
    // Bottom-up, the last stored row is buffer row 0, so this checks that the very row without
    // padding arrived whole.
    EXPECT_EQ(row_bytes(*buffer, 0), std::string(9, '\x08'));
}

TEST(ReadData, ProgressScheduleAndCancellation) {
    LuaFixture lua;
    forget_last_progress(lua.L());
    lua.clear_status_lines();
    {
        // Height 100: 10, 20, ... 90.
        auto buffer = make_buffer(8, 100, IF_Indexed);
        ByteStream in(std::string(800, '\x01'));
        progress_callback record(lua.L(), "FromBMP");
        ASSERT_TRUE(read_data(in.get(), buffer.get(), 8, &record, false));
        // One report per tenth of the height, with none at 0 or 100 percent.
        std::vector<std::string> want;
        for (int p = 10; p <= 90; p += 10) want.push_back("FromBMP:%" + std::to_string(p));
        EXPECT_EQ(lua.status_lines(), want);
    }
    lua.clear_status_lines();
    {
        // A request seen at the first report (after stored row 11) stops
        // the read there, with success: rows 12 and on stay as created.
        CancelScope scope;
        scope.request();
        auto buffer = make_buffer(8, 100, IF_Indexed);
        ByteStream in(std::string(800, '\x01'));
        progress_callback record(lua.L(), "FromBMP");
        ASSERT_TRUE(read_data(in.get(), buffer.get(), 8, &record, true));
        // A cancelled read also returns true, so only keep_going tells it from a complete one. The
        // read uses up the request as well, and the report that sees it writes no status line.
        EXPECT_FALSE(record.keep_going);
        EXPECT_FALSE(scope.pending());
        EXPECT_EQ(row_bytes(*buffer, 11), std::string(8, '\x01'));
        EXPECT_EQ(row_bytes(*buffer, 12), std::string(8, '\0'));
        EXPECT_TRUE(lua.status_lines().empty());
    }
}

// An odd width leaves the last low nibble unused, and here it is random, so it must not reach the
// output. Byte 0xC5 gives 12 and 5 when indexed, 204 and 85 in grey.
TEST(Expanders, FourBitsInGreyAndIndexedForEveryWidth) {
    for (bool grey : {false, true}) {
        for (unsigned width = 1; width <= 70; ++width) {
            SCOPED_TRACE(std::to_string(width) + (grey ? " grey" : " indexed"));
            std::string packed = random_bytes((width + 1) / 2, width);
            std::string rows = packed;
            rows.resize(width, '\0');
            unsigned char* p = reinterpret_cast<unsigned char*>(&rows[0]);
            unsigned stride = static_cast<unsigned>(packed.size());
            ASSERT_TRUE(Convert4BitTo8Bits(p, stride, width, 1, grey));
            EXPECT_EQ(stride, width);
            for (unsigned j = 0; j < width; ++j) {
                unsigned b = static_cast<unsigned char>(packed[j / 2]);
                unsigned v = (j % 2 == 0 ? b >> 4 : b & 15) * (grey ? 17 : 1);
                ASSERT_EQ(static_cast<unsigned char>(p[j]), v) << "pixel " << j;
            }
        }
    }
}

// Stored 4- and 8-bit rows through read_data, both orientations, against
// the per-pixel rule; the image is large enough that its rows come in
// several chunks.
TEST(ReadData, RowsMatchThePixelRule) {
    for (int bits : {4, 8}) {
        for (unsigned width : {8u, 9u, 13u, 37u, 70u, 3001u}) {
            const unsigned height = width > 1000 ? 130 : 9;
            const std::size_t packed = (static_cast<std::size_t>(width) * bits + 7) / 8;
            // Rounds the row up to a multiple of four bytes: width 13 at 4 bits packs into 7 bytes
            // and is stored in 8. The padding is random too, so a padding byte taken for a pixel
            // would show.
            const std::size_t stored = (packed + 3) / 4 * 4;
            std::string data = random_bytes(stored * height, width + bits);
            for (bool top_down : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                             (top_down ? ", top-down" : ", bottom-up"));
                auto buffer = make_buffer(width, height, IF_Indexed);
                ByteStream in(data);
                ASSERT_TRUE(read_data(in.get(), buffer.get(), bits, nullptr, top_down));
                for (unsigned k = 0; k < height; ++k) {
                    std::string s = data.substr(stored * k, stored);
                    std::string want;
                    if (bits == 4) {
                        for (unsigned j = 0; j < width; ++j) {
                            unsigned b = static_cast<unsigned char>(s[j / 2]);
                            want.push_back(static_cast<char>(j % 2 == 0 ? b >> 4 : b & 15));
                        }
                    } else {
                        want = s.substr(0, width);
                    }
                    unsigned row = top_down ? k : height - 1 - k;
                    ASSERT_EQ(row_bytes(*buffer, row), want) << "stored row " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ozu_test
