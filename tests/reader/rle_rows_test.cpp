// RLE8 and RLE4 streams: escapes, deltas, clipping, padding, cut streams.
#include "reader_test_util.h"

#include <gtest/gtest.h>

namespace ozu_test {
namespace {

enum class Rle { k8, k4 };

struct RleCase {
    const char* name;
    Rle kind;
    unsigned width;
    std::string stream;
    bool ok;
    std::vector<std::string> rows;  // expected stored rows 0, 1, ... (the rest zero)
};

bool decode(Rle kind, FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    return kind == Rle::k8 ? read_data_RLE8(f, buffer, callback, top_down)
                           : read_data_RLE4(f, buffer, callback, top_down);
}

std::string row(std::initializer_list<int> values, unsigned width) {
    std::string r = bytes(values);
    r.resize(width, '\0');
    return r;
}

void check(const RleCase& c) {
    SCOPED_TRACE(c.name);
    const unsigned height = 8;
    for (bool top_down : {true, false}) {
        auto buffer = make_buffer(c.width, height, IF_Indexed);
        ByteStream in(c.stream);
        ASSERT_EQ(decode(c.kind, in.get(), buffer.get(), nullptr, top_down), c.ok);
        EXPECT_EQ(buffer->LockedRows(), 0u);
        if (!c.ok) continue;
        for (unsigned k = 0; k < height; ++k) {
            std::string want = k < c.rows.size() ? c.rows[k] : std::string(c.width, '\0');
            EXPECT_EQ(row_bytes(*buffer, top_down ? k : height - 1 - k), want) << "stored row " << k;
        }
    }
}

TEST(RLE8, Streams) {
    const unsigned w = 8;
    const RleCase cases[] = {
        {"encoded run", Rle::k8, w, bytes({0x03, 0x04}), true, {row({4, 4, 4}, w)}},
        {"absolute run, odd: padding consumed", Rle::k8, w, bytes({0, 3, 0x45, 0x56, 0x67, 0, 2, 9}), true,
         {row({0x45, 0x56, 0x67, 9, 9}, w)}},
        {"absolute run, even: no padding", Rle::k8, w, bytes({0, 4, 0x45, 0x56, 0x67, 0x78, 2, 9}), true,
         {row({0x45, 0x56, 0x67, 0x78, 9, 9}, w)}},
        {"run clipped at the row end", Rle::k8, w, bytes({0x0A, 7, 0, 0, 1, 5}), true,
         {std::string(8, '\x07'), row({5}, w)}},
        {"absolute run clipped, all five and the padding consumed", Rle::k8, w,
         bytes({0, 2, 6, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 8}), true, {row({0, 0, 0, 0, 0, 0, 1, 2}, w), row({8}, w)}},
        {"delta right and up", Rle::k8, w, bytes({0, 2, 5, 1, 1, 3}), true, {row({}, w), row({0, 0, 0, 0, 0, 3}, w)}},
        {"delta within the row", Rle::k8, w, bytes({1, 1, 0, 2, 2, 0, 1, 2}), true, {row({1, 0, 0, 2}, w)}},
        {"end of bitmap stops", Rle::k8, w, bytes({1, 1, 0, 1, 1, 2}), true, {row({1}, w)}},
        {"end of file between pairs", Rle::k8, w, bytes({2, 1, 0, 0, 2, 2}), true, {row({1, 1}, w), row({2, 2}, w)}},
        {"rows past the height: runs dropped, data consumed", Rle::k8, w,
         bytes({1, 9, 0, 2, 0, 8, 3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 0, 30, 2, 2, 0, 1}), true, {row({9}, w)}},
        {"cut after the escape byte", Rle::k8, w, bytes({1, 1, 0}), false, {}},
        {"cut after an encoded run's count", Rle::k8, w, bytes({1, 1, 4}), false, {}},
        {"cut inside a delta", Rle::k8, w, bytes({0, 2, 5}), false, {}},
        {"cut inside absolute data", Rle::k8, w, bytes({0, 5, 1, 2, 3}), false, {}},
        {"cut before absolute padding", Rle::k8, w, bytes({0, 3, 1, 2, 3}), false, {}},
        {"cut absolute run past the height still fails", Rle::k8, w, bytes({0, 2, 0, 9, 0, 5, 1, 2}), false, {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(RLE4, Streams) {
    const unsigned w = 8;
    const RleCase cases[] = {
        {"encoded run alternates nibbles", Rle::k4, w, bytes({4, 0x12}), true, {row({1, 2, 1, 2}, w)}},
        {"odd encoded run", Rle::k4, w, bytes({5, 0xA0}), true, {row({10, 0, 10, 0, 10}, w)}},
        {"absolute 3: no padding", Rle::k4, w, bytes({0, 3, 0x12, 0x30, 2, 0xFF}), true, {row({1, 2, 3, 15, 15}, w)}},
        {"absolute 5: one padding byte", Rle::k4, w, bytes({0, 5, 0x12, 0x34, 0x50, 0, 1, 0x70}), true,
         {row({1, 2, 3, 4, 5, 7}, w)}},
        {"absolute 6: one padding byte", Rle::k4, w, bytes({0, 6, 0x12, 0x34, 0x56, 0, 1, 0x70}), true,
         {row({1, 2, 3, 4, 5, 6, 7}, w)}},
        {"absolute 4: no padding", Rle::k4, w, bytes({0, 4, 0x12, 0x34, 1, 0x70}), true, {row({1, 2, 3, 4, 7}, w)}},
        {"odd delta lands on a low nibble", Rle::k4, w, bytes({2, 0x12, 0, 2, 3, 0, 1, 0x70}), true,
         {row({1, 2, 0, 0, 0, 7}, w)}},
        {"last row widened at end of bitmap", Rle::k4, w, bytes({4, 0x12, 0, 1}), true, {row({1, 2, 1, 2}, w)}},
        {"row left by a delta downwards is widened", Rle::k4, w, bytes({4, 0x12, 0, 2, 0, 1, 0, 1}), true,
         {row({1, 2, 1, 2}, w)}},
        {"row widened at the end of the data", Rle::k4, w, bytes({4, 0x12}), true, {row({1, 2, 1, 2}, w)}},
        {"two rows by end of line", Rle::k4, w, bytes({2, 0x34, 0, 0, 3, 0x56, 0, 1}), true,
         {row({3, 4}, w), row({5, 6, 5}, w)}},
        {"clipped at the packed row", Rle::k4, w, bytes({12, 0x9A}), true, {row({9, 10, 9, 10, 9, 10, 9, 10}, w)}},
        {"odd width keeps its last pixel", Rle::k4, 9, bytes({10, 0x12}), true, {row({1, 2, 1, 2, 1, 2, 1, 2, 1}, 9)}},
        {"rows past the height: dropped, data consumed", Rle::k4, w,
         bytes({1, 0x50, 0, 2, 0, 9, 4, 0x11, 0, 3, 0x12, 0x30, 0, 0, 0, 1}), true, {row({5}, w)}},
        {"cut after the escape byte", Rle::k4, w, bytes({1, 0x10, 0}), false, {}},
        {"cut inside a delta", Rle::k4, w, bytes({0, 2, 5}), false, {}},
        {"cut inside absolute data", Rle::k4, w, bytes({0, 6, 0x12, 0x34}), false, {}},
        {"cut before absolute padding", Rle::k4, w, bytes({0, 5, 0x12, 0x34, 0x50}), false, {}},
    };
    for (const auto& c : cases) check(c);
}

TEST(RLE4, GreyBufferWidensToGreyLevels) {
    auto buffer = make_buffer(8, 8, IF_Gray);
    ByteStream in(bytes({2, 0xA1, 0, 1}));
    ASSERT_TRUE(read_data_RLE4(in.get(), buffer.get(), nullptr, true));
    EXPECT_EQ(row_bytes(*buffer, 0), row({170, 17}, 8));
}

TEST(RLE, ProgressAfterEncodedRunsOnlyAndCancellation) {
    LuaFixture lua;
    for (Rle kind : {Rle::k8, Rle::k4}) {
        SCOPED_TRACE(kind == Rle::k8 ? "RLE8" : "RLE4");
        // Height 100: one encoded run and one absolute run on each row.
        std::string stream;
        const std::string literal =
            kind == Rle::k8 ? bytes({0, 4, 0x22, 0x22, 0x22, 0x22}) : bytes({0, 4, 0x22, 0x22});
        for (int y = 0; y < 100; ++y) stream += bytes({2, 0x11}) + literal + bytes({0, 0});
        forget_last_progress(lua.L());
        lua.clear_status_lines();
        {
            auto buffer = make_buffer(8, 100, IF_Indexed);
            ByteStream in(stream);
            progress_callback record(lua.L(), "FromBMP");
            ASSERT_TRUE(decode(kind, in.get(), buffer.get(), &record, false));
            std::vector<std::string> want;
            for (int p = 10; p <= 90; p += 10) want.push_back("FromBMP:%" + std::to_string(p));
            EXPECT_EQ(lua.status_lines(), want);
        }
        {
            // Absolute runs alone report nothing.
            std::string literal_only;
            for (int y = 0; y < 100; ++y) literal_only += literal + bytes({0, 0});
            forget_last_progress(lua.L());
            lua.clear_status_lines();
            auto buffer = make_buffer(8, 100, IF_Indexed);
            ByteStream in(literal_only);
            progress_callback record(lua.L(), "FromBMP");
            ASSERT_TRUE(decode(kind, in.get(), buffer.get(), &record, false));
            EXPECT_TRUE(lua.status_lines().empty());
        }
        {
            // A request stops decoding at the first report, stored row 11.
            CancelScope scope;
            scope.request();
            auto buffer = make_buffer(8, 100, IF_Indexed);
            ByteStream in(stream);
            progress_callback record(lua.L(), "FromBMP");
            ASSERT_TRUE(decode(kind, in.get(), buffer.get(), &record, true));
            EXPECT_FALSE(record.keep_going);
            EXPECT_NE(row_bytes(*buffer, 11)[0], '\0');
            EXPECT_EQ(row_bytes(*buffer, 12), std::string(8, '\0'));
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
    }
}

}  // namespace
}  // namespace ozu_test
