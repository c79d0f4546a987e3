// RLE8, RLE4 and RLE24 streams: escapes, deltas, clipping, padding, cut
// streams, progress and cancellation; runs at every column and length
// against the per-pixel rule.
#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ozu_test {
namespace {

// The tests that run over all three encodings loop over this, and decode, format_of and
// literal_run turn it into the matching reader, buffer format and bytes.
enum class Rle { k8, k4, k24 };

struct RleCase {
    const char* name;
    Rle kind;
    unsigned width;
    std::string stream;
    bool ok;
    std::vector<std::string> rows;  // expected stored rows 0, 1, ... (the rest zero)
};

// Gives the three readers one call shape and passes on their own success flag, so a test can be
// written once for every kind.
bool decode(Rle kind, FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    switch (kind) {
    case Rle::k8: return read_data_RLE8(f, buffer, callback, top_down);
    case Rle::k4: return read_data_RLE4(f, buffer, callback, top_down);
    default: return read_data_RLE24(f, buffer, callback, top_down);
    }
}

// RLE4 gets an indexed buffer of one byte per pixel, just as RLE8 does, because its reader widens
// the packed nibbles before a row is finished.
ImageFormat format_of(Rle kind) { return kind == Rle::k24 ? IF_RGB : IF_Indexed; }
const char* name_of(Rle kind) { return kind == Rle::k8 ? "RLE8" : kind == Rle::k4 ? "RLE4" : "RLE24"; }

// Fills up with zeros to the full stored row, so a case lists just the pixels its stream sets. The
// width counts bytes: RLE24 cases have to pass the stride, 12 for 4 pixels.
std::string row(std::initializer_list<int> values, unsigned width) {
    std::string r = bytes(values);
    r.resize(width, '\0');
    return r;
}

// Decodes the stream into a fresh 8-row buffer in both row orders. A failing stream is checked for
// its result and for released row locks, but not for pixels, since what a failed read leaves
// behind is not part of the expectation.
void check(const RleCase& c) {
    SCOPED_TRACE(c.name);
    const unsigned height = 8;
    for (bool top_down : {true, false}) {
        auto buffer = make_buffer(c.width, height, format_of(c.kind));
        ByteStream in(c.stream);
        ASSERT_EQ(decode(c.kind, in.get(), buffer.get(), nullptr, top_down), c.ok);
        EXPECT_EQ(buffer->LockedRows(), 0u);
        if (!c.ok) continue;
        for (unsigned k = 0; k < height; ++k) {
            // Rows the case doesn't list must be entirely zero, which catches a run or delta that
            // lands in a wrong row.
            std::string want = k < c.rows.size() ? c.rows[k] : std::string(buffer->Stride(), '\0');
            // Stored row 0 is the top buffer row when top_down is set and the bottom one
            // otherwise: stored row 1 is looked up in buffer row 1 or in row 6.
            EXPECT_EQ(row_bytes(*buffer, top_down ? k : height - 1 - k), want) << "stored row " << k;
        }
    }
}

TEST(RLE8, Streams) {
    const unsigned w = 8;
    // A pair is a count and a value. A zero count escapes: 0 ends the line, 1 ends the bitmap, 2
    // is a delta of columns and rows, and 3 or more is an absolute run padded to an even length.
    // Many cases put a small run behind the feature under test, because a byte consumed too many
    // or too few shows up there. In the clipped absolute run, a delta leads to column 6, so only 1
    // and 2 of the five values fit, and the 8 reaches row 1 only if the other three and the
    // padding were read.
    const RleCase cases[] = {
        {"encoded run", Rle::k8, w, bytes({0x03, 0x04}), true, {row({4, 4, 4}, w)}},
        {"absolute run, odd: padding consumed",
         Rle::k8,
         w,
         bytes({0, 3, 0x45, 0x56, 0x67, 0, 2, 9}),
         true,
         {row({0x45, 0x56, 0x67, 9, 9}, w)}},
        {"absolute run, even: no padding",
         Rle::k8,
         w,
         bytes({0, 4, 0x45, 0x56, 0x67, 0x78, 2, 9}),
         true,
         {row({0x45, 0x56, 0x67, 0x78, 9, 9}, w)}},
        {"run clipped at the row end",
         Rle::k8,
         w,
         bytes({0x0A, 7, 0, 0, 1, 5}),
         true,
         {std::string(8, '\x07'), row({5}, w)}},
        {"absolute run clipped, all five and the padding consumed",
         Rle::k8,
         w,
         bytes({0, 2, 6, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 8}),
         true,
         {row({0, 0, 0, 0, 0, 0, 1, 2}, w), row({8}, w)}},
        {"delta right and up", Rle::k8, w, bytes({0, 2, 5, 1, 1, 3}), true, {row({}, w), row({0, 0, 0, 0, 0, 3}, w)}},
        {"delta within the row", Rle::k8, w, bytes({1, 1, 0, 2, 2, 0, 1, 2}), true, {row({1, 0, 0, 2}, w)}},
        {"end of bitmap stops", Rle::k8, w, bytes({1, 1, 0, 1, 1, 2}), true, {row({1}, w)}},
        {"end of file between pairs", Rle::k8, w, bytes({2, 1, 0, 0, 2, 2}), true, {row({1, 1}, w), row({2, 2}, w)}},
        {"rows past the height: runs dropped, data consumed",
         Rle::k8,
         w,
         bytes({1, 9, 0, 2, 0, 8, 3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 0, 30, 2, 2, 0, 1}),
         true,
         {row({9}, w)}},
        {"cut after the escape byte", Rle::k8, w, bytes({1, 1, 0}), false, {}},
        {"cut after an encoded run's count", Rle::k8, w, bytes({1, 1, 4}), false, {}},
        {"cut inside a delta", Rle::k8, w, bytes({0, 2, 5}), false, {}},
        {"cut inside absolute data", Rle::k8, w, bytes({0, 5, 1, 2, 3}), false, {}},
        {"only the padding of the final absolute run missing",
         Rle::k8,
         w,
         bytes({0, 3, 1, 2, 3}),
         true,
         {row({1, 2, 3}, w)}},
        {"data past the last row is not read, cut or not", Rle::k8, w, bytes({0, 2, 0, 9, 0, 5, 1, 2}), true, {}},
        {"end of line past the last row ends the data",
         Rle::k8,
         w,
         bytes({1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}),
         true,
         {row({4}, w)}},
        {"delta downwards hands the row on",
         Rle::k8,
         w,
         bytes({2, 5, 0, 2, 1, 1, 1, 7, 0, 1}),
         true,
         {row({5, 5}, w), row({0, 0, 0, 7}, w)}},
    };
    // A fatal failure inside check returns from check alone, so the remaining cases still run,
    // each named by its trace.
    for (const auto& c : cases) check(c);
}

TEST(RLE4, Streams) {
    const unsigned w = 8;
    // An absolute run of n pixels takes (n + 1) / 2 bytes, padded to an even number: 3 pixels fill
    // 2 bytes and need none, while 5 fill 3 and need one. Rows are packed two pixels to a byte and
    // widened when the decoder leaves them, so there is a case for each way of leaving: end of
    // line, end of bitmap, a delta downwards and the end of the data. A row missed there would
    // show bytes such as 0x12 instead of 1 and 2.
    const RleCase cases[] = {
        {"encoded run alternates nibbles", Rle::k4, w, bytes({4, 0x12}), true, {row({1, 2, 1, 2}, w)}},
        {"odd encoded run", Rle::k4, w, bytes({5, 0xA0}), true, {row({10, 0, 10, 0, 10}, w)}},
        {"absolute 3: no padding", Rle::k4, w, bytes({0, 3, 0x12, 0x30, 2, 0xFF}), true, {row({1, 2, 3, 15, 15}, w)}},
        {"absolute 5: one padding byte",
         Rle::k4,
         w,
         bytes({0, 5, 0x12, 0x34, 0x50, 0, 1, 0x70}),
         true,
         {row({1, 2, 3, 4, 5, 7}, w)}},
        {"absolute 6: one padding byte",
         Rle::k4,
         w,
         bytes({0, 6, 0x12, 0x34, 0x56, 0, 1, 0x70}),
         true,
         {row({1, 2, 3, 4, 5, 6, 7}, w)}},
        {"absolute 4: no padding", Rle::k4, w, bytes({0, 4, 0x12, 0x34, 1, 0x70}), true, {row({1, 2, 3, 4, 7}, w)}},
        {"odd delta lands on a low nibble",
         Rle::k4,
         w,
         bytes({2, 0x12, 0, 2, 3, 0, 1, 0x70}),
         true,
         {row({1, 2, 0, 0, 0, 7}, w)}},
        {"last row widened at end of bitmap", Rle::k4, w, bytes({4, 0x12, 0, 1}), true, {row({1, 2, 1, 2}, w)}},
        {"row left by a delta downwards is widened",
         Rle::k4,
         w,
         bytes({4, 0x12, 0, 2, 0, 1, 0, 1}),
         true,
         {row({1, 2, 1, 2}, w)}},
        {"row widened at the end of the data", Rle::k4, w, bytes({4, 0x12}), true, {row({1, 2, 1, 2}, w)}},
        {"two rows by end of line",
         Rle::k4,
         w,
         bytes({2, 0x34, 0, 0, 3, 0x56, 0, 1}),
         true,
         {row({3, 4}, w), row({5, 6, 5}, w)}},
        {"clipped at the packed row", Rle::k4, w, bytes({12, 0x9A}), true, {row({9, 10, 9, 10, 9, 10, 9, 10}, w)}},
        {"odd width keeps its last pixel", Rle::k4, 9, bytes({10, 0x12}), true, {row({1, 2, 1, 2, 1, 2, 1, 2, 1}, 9)}},
        {"rows past the height: dropped, data consumed",
         Rle::k4,
         w,
         bytes({1, 0x50, 0, 2, 0, 9, 4, 0x11, 0, 3, 0x12, 0x30, 0, 0, 0, 1}),
         true,
         {row({5}, w)}},
        {"cut after the escape byte", Rle::k4, w, bytes({1, 0x10, 0}), false, {}},
        {"cut inside a delta", Rle::k4, w, bytes({0, 2, 5}), false, {}},
        {"cut inside absolute data", Rle::k4, w, bytes({0, 6, 0x12, 0x34}), false, {}},
        {"only the padding of the final absolute run missing",
         Rle::k4,
         w,
         bytes({0, 5, 0x12, 0x34, 0x50}),
         true,
         {row({1, 2, 3, 4, 5}, w)}},
    };
    for (const auto& c : cases) check(c);
}

TEST(RLE24, Streams) {
    // Stored pixels are blue, green, red; the buffer holds red, green, blue.
    const unsigned w = 4, s = 12;
    // The count is in pixels but the padding depends on bytes: 3 absolute pixels are 9 bytes plus
    // one of padding, 4 are 12 bytes with none. Deltas count pixels too. After one pixel, a delta
    // of 1 column and 1 row leads to column 2 of row 1, so 9, 8, 7 is stored as 7, 8, 9 from byte
    // 6 on.
    const RleCase cases[] = {
        {"encoded run", Rle::k24, w, bytes({3, 1, 2, 3}), true, {row({3, 2, 1, 3, 2, 1, 3, 2, 1}, s)}},
        {"absolute run of 3: 9 bytes and a padding byte",
         Rle::k24,
         w,
         bytes({0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10, 11, 12}),
         true,
         {row({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, s)}},
        {"absolute run of 4: 12 bytes, no padding",
         Rle::k24,
         w,
         bytes({0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1}),
         true,
         {row({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}, s)}},
        {"run clipped at the row end",
         Rle::k24,
         w,
         bytes({9, 7, 8, 9, 0, 0, 1, 1, 1, 1}),
         true,
         {row({9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}, s), row({1, 1, 1}, s)}},
        {"absolute run clipped, all consumed",
         Rle::k24,
         w,
         bytes({0, 2, 3, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 5, 5, 5}),
         true,
         {row({0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1}, s), row({5, 5, 5}, s)}},
        {"delta and end of bitmap",
         Rle::k24,
         w,
         bytes({0, 2, 2, 1, 1, 9, 8, 7, 0, 1, 1, 1, 1, 1}),
         true,
         {row({}, s), row({0, 0, 0, 0, 0, 0, 7, 8, 9}, s)}},
        {"delta downwards hands the row on",
         Rle::k24,
         w,
         bytes({1, 1, 2, 3, 0, 2, 1, 1, 1, 9, 8, 7, 0, 1}),
         true,
         {row({3, 2, 1}, s), row({0, 0, 0, 0, 0, 0, 7, 8, 9}, s)}},
        {"rows past the height: dropped, data consumed",
         Rle::k24,
         w,
         bytes({0, 2, 0, 9, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 2, 1, 2, 3, 0, 1}),
         true,
         {}},
        {"only the padding of the final absolute run missing",
         Rle::k24,
         w,
         bytes({0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         true,
         {row({3, 2, 1, 6, 5, 4, 9, 8, 7}, s)}},
        {"cut inside a pixel value", Rle::k24, w, bytes({2, 1, 2}), false, {}},
        {"cut inside absolute data", Rle::k24, w, bytes({0, 3, 1, 2, 3, 4, 5, 6, 7, 8}), false, {}},
        {"cut after the escape byte", Rle::k24, w, bytes({1, 1, 2, 3, 0}), false, {}},
    };
    for (const auto& c : cases) check(c);
}

// A grey buffer has no palette to look a nibble up in, so each nibble is scaled by 17 to span 0 to
// 255: 0xA1 gives 10 * 17 = 170 and 1 * 17 = 17, where an indexed buffer would hold 10 and 1.
TEST(RLE4, GreyBufferWidensToGreyLevels) {
    auto buffer = make_buffer(8, 8, IF_Gray);
    ByteStream in(bytes({2, 0xA1, 0, 1}));
    ASSERT_TRUE(read_data_RLE4(in.get(), buffer.get(), nullptr, true));
    EXPECT_EQ(row_bytes(*buffer, 0), row({170, 17}, 8));
}

// One encoded run of 2 and one absolute run of 4 pixels, as each kind stores them.
std::string encoded_run(Rle kind) { return kind == Rle::k24 ? bytes({2, 0x11, 0x11, 0x11}) : bytes({2, 0x11}); }
// Four pixels take 4, 2 or 12 data bytes, all even, so no kind needs padding here. The values are
// nonzero so that a decoded row can be told from an untouched one.
std::string literal_run(Rle kind) {
    switch (kind) {
    case Rle::k8: return bytes({0, 4, 0x22, 0x22, 0x22, 0x22});
    case Rle::k4: return bytes({0, 4, 0x22, 0x22});
    default: return bytes({0, 4}) + std::string(12, '\x22');
    }
}

TEST(RLE, ProgressAfterEveryRunAndCancellation) {
    LuaFixture lua;
    for (Rle kind : {Rle::k8, Rle::k4, Rle::k24}) {
        SCOPED_TRACE(name_of(kind));
        // Height 100: rows of both kinds of run, and rows of absolute runs
        // only (which must be as visible and as stoppable).
        std::string mixed, literal_only;
        for (int y = 0; y < 100; ++y) {
            mixed += encoded_run(kind) + literal_run(kind) + bytes({0, 0});
            literal_only += literal_run(kind) + bytes({0, 0});
        }
        for (const std::string* stream : {&mixed, &literal_only}) {
            SCOPED_TRACE(stream == &mixed ? "both kinds" : "absolute runs only");
            // Both streams of every kind share one Lua state, so what the previous round reported
            // has to go before the lines are compared.
            forget_last_progress(lua.L());
            lua.clear_status_lines();
            {
                auto buffer = make_buffer(8, 100, format_of(kind));
                ByteStream in(*stream);
                progress_callback record(lua.L(), "FromBMP");
                ASSERT_TRUE(decode(kind, in.get(), buffer.get(), &record, false));
                std::vector<std::string> want;
                // Progress runs as row * 95 / 100, which ends at 94 for row 99. The steps of ten
                // therefore give nine lines, 10 to 90, and no line for 100.
                for (int p = 10; p <= 90; p += 10) want.push_back("FromBMP:%" + std::to_string(p));
                EXPECT_EQ(lua.status_lines(), want);
            }
            {
                // A request stops decoding at the first report, stored row 11.
                CancelScope scope;
                // The request is raised before decoding starts, and the scope has to outlive the
                // decode, since the semaphore belongs to its folder.
                scope.request();
                auto buffer = make_buffer(8, 100, format_of(kind));
                ByteStream in(*stream);
                progress_callback record(lua.L(), "FromBMP");
                // A cancelled decode still returns true; the stop shows only in keep_going and in
                // the rows left empty.
                ASSERT_TRUE(decode(kind, in.get(), buffer.get(), &record, true));
                EXPECT_FALSE(record.keep_going);
                // Row 10 gives 10 * 95 / 100 = 9 and row 11 gives 10, the first step reported. Row
                // 11 is thus complete, row 12 must be untouched, and the stop must leave no row
                // locked.
                EXPECT_NE(row_bytes(*buffer, 11)[0], '\0');
                EXPECT_EQ(row_bytes(*buffer, 12), std::string(buffer->Stride(), '\0'));
                EXPECT_EQ(buffer->LockedRows(), 0u);
            }
        }
    }
}

// RLE4 runs at every start column, of every length, clipped or not, against
// the per-pixel rule: an even column sets its byte to nibble << 4, an odd
// one ORs its nibble in; columns past the packed row are dropped.
TEST(RLE4, RunsAtEveryColumnAndLengthMatchThePixelRule) {
    // Odd widths have a last byte with a spare low nibble: width 9 packs into 5 bytes, which hold
    // 10 columns. Starts and lengths go past the row end, so runs wholly outside it are covered as
    // well.
    for (unsigned width : {8u, 9u, 16u, 17u}) {
        const unsigned half = (width + 1) / 2;
        for (unsigned start = 0; start < width + 3; ++start) {
            for (unsigned n = 1; n <= 2 * width + 3; ++n) {
                for (bool absolute : {false, true}) {
                    // An absolute run can't be shorter than 3, because 0, 1 and 2 in that place
                    // are the end of line, end of bitmap and delta codes.
                    if (absolute && n < 3) continue;
                    SCOPED_TRACE("width " + std::to_string(width) + ", start " + std::to_string(start) + ", " +
                                 std::to_string(n) + (absolute ? " literal" : " encoded"));
                    // Pixel 0 first (a run of one), then a delta to `start`
                    // and the run under test, then a second run behind it.
                    std::string literal = random_bytes((n + 1) / 2, start * 100 + n);
                    std::string stream = bytes({1, 0xB0});
                    std::string nibbles;  // what the run under test puts
                    // The first pixel has already moved the decoder to column 1, so the delta is
                    // one less than the start: 4 columns to reach column 5.
                    if (start > 1) stream += bytes({0, 2, static_cast<int>(start - 1), 0});
                    if (absolute) {
                        stream += bytes({0, static_cast<int>(n)});
                        stream += literal;
                        // Absolute data must fill an even number of bytes: 5 nibbles take 3 bytes
                        // and one of padding, 7 take 4 and none.
                        if (literal.size() % 2 != 0) stream.push_back('\0');
                        for (unsigned k = 0; k < n; ++k) {
                            unsigned b = static_cast<unsigned char>(literal[k / 2]);
                            nibbles.push_back(static_cast<char>(k % 2 == 0 ? b >> 4 : b & 15));
                        }
                    } else {
                        stream += bytes({static_cast<int>(n), 0x7C});
                        for (unsigned k = 0; k < n; ++k) nibbles.push_back(static_cast<char>(k % 2 == 0 ? 7 : 12));
                    }
                    // The pixels 9 and 5 right behind the run expose a column counted wrongly even
                    // where the run itself looks right. The 3 in the next row does the same for
                    // runs that were clipped.
                    stream += bytes({2, 0x95, 0, 0, 1, 0x30, 0, 1});
                    // The model, column by column, packed as the decoder keeps it.
                    std::string packed(half, '\0');
                    // Setting the byte on an even column clears its low nibble, while an odd
                    // column keeps the high one: 0xB in column 0 and then 7 in column 1 make 0xB7.
                    // The order of the calls therefore matters and has to follow the stream.
                    auto put = [&](unsigned column, unsigned nibble) {
                        if (column / 2 >= half) return;
                        unsigned char& b = reinterpret_cast<unsigned char&>(packed[column / 2]);
                        b = column % 2 == 0 ? static_cast<unsigned char>(nibble << 4)
                                            : static_cast<unsigned char>(b | nibble);
                    };
                    // Starts 0 and 1 both place the run at column 1, behind the pixel already
                    // written.
                    const unsigned at = start > 1 ? start : 1;
                    put(0, 0xB);
                    for (unsigned k = 0; k < n; ++k) put(at + k, static_cast<unsigned char>(nibbles[k]));
                    put(at + n, 9);
                    put(at + n + 1, 5);
                    std::string want0, want1(width, '\0');
                    // Widening stops at the pixel width, so for width 9 the tenth nibble may be
                    // set in the packed row but must not appear in the output.
                    for (unsigned j = 0; j < width; ++j) {
                        unsigned b = static_cast<unsigned char>(packed[j / 2]);
                        want0.push_back(static_cast<char>(j % 2 == 0 ? b >> 4 : b & 15));
                    }
                    want1[0] = 3;
                    for (bool top_down : {false, true}) {
                        auto buffer = make_buffer(width, 8, IF_Indexed);
                        ByteStream in(stream);
                        ASSERT_TRUE(read_data_RLE4(in.get(), buffer.get(), nullptr, top_down));
                        EXPECT_EQ(row_bytes(*buffer, top_down ? 0 : 7), want0);
                        EXPECT_EQ(row_bytes(*buffer, top_down ? 1 : 6), want1);
                        EXPECT_EQ(buffer->LockedRows(), 0u);
                    }
                }
            }
        }
    }
}

// RLE8 runs of every length from every column (short runs are filled
// without memset), clipped at the row end.
TEST(RLE8, RunsOfEveryLengthFromEveryColumn) {
    // Starts reach 44 and lengths 50, so some runs fit, some are cut at column 40 and some begin
    // beyond it.
    const unsigned width = 40;
    for (unsigned start = 0; start < 45; ++start) {
        for (unsigned n = 1; n <= 50; ++n) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n));
            std::string stream;
            if (start > 0) stream += bytes({0, 2, static_cast<int>(start), 0});
            // The single 0x11 checks the column after the run, and 0x22 checks that the next row
            // begins at column 0 again however far the run went.
            stream += bytes({static_cast<int>(n), 0x66, 1, 0x11, 0, 0, 1, 0x22});
            std::string want(width, '\0');
            // With start 38 and length 5, only columns 38 and 39 are filled and the 0x11 for
            // column 43 is dropped. With start 10, the run fills 10 to 14 and 0x11 follows in 15.
            for (unsigned j = start; j < start + n && j < width; ++j) want[j] = 0x66;
            if (start + n < width) want[start + n] = 0x11;
            auto buffer = make_buffer(width, 8, IF_Indexed);
            ByteStream in(stream);
            ASSERT_TRUE(read_data_RLE8(in.get(), buffer.get(), nullptr, true));
            EXPECT_EQ(row_bytes(*buffer, 0), want);
            EXPECT_EQ(row_bytes(*buffer, 1), row({0x22}, width));
        }
    }
}

// A stream longer than one read-ahead chunk, cut in the middle of a later
// absolute run, still fails; one cut between pairs still succeeds with the
// rows decoded so far.
TEST(RLE8, LongStreamsCutInsideAndBetweenPairs) {
    const unsigned width = 200, height = 1000;
    std::string stream;
    std::vector<std::string> rows;
    for (unsigned y = 0; y < height; ++y) {
        // Each row has its own seed, so a row decoded from the wrong place in the stream can't
        // match by being equal to its neighbour.
        std::string lit = random_bytes(200, y);
        stream += bytes({0, 200});
        stream += lit;
        stream += bytes({0, 0});
        rows.push_back(lit);
    }
    ASSERT_GT(stream.size(), std::size_t(128) << 10);
    // One row is 2 bytes of escape and count, 200 of data and 2 of end of line. The even data
    // length needs no padding; if the width changes, this must change with it.
    const std::size_t row_size = 204;
    // 700 rows are 142800 bytes, already past the first 128 KiB, so both cuts fall in a later
    // chunk. The second adds the run's 2 leading bytes and 100 of its 200 pixels.
    const std::size_t cuts[] = {row_size * 700, row_size * 700 + 2 + 100};  // between pairs, inside a literal
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto buffer = make_buffer(width, height, IF_Indexed);
        ByteStream in(stream.substr(0, cut));
        const bool between = cut % row_size == 0;
        EXPECT_EQ(read_data_RLE8(in.get(), buffer.get(), nullptr, true), between);
        // The 700 whole rows must be intact after the failing cut too, not just after the one that
        // succeeds.
        for (unsigned y = 0; y < 700; ++y) ASSERT_EQ(row_bytes(*buffer, y), rows[y]) << "row " << y;
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// The host hands a new image the pixel block an earlier one of its size
// left: the pixels a stream skips (the rest of a row it ends early, a
// delta's jump, rows never reached) are still zero, never the earlier
// image's bytes.
TEST(RLE, SkippedPixelsOfAReusedBlockAreZero) {
    const unsigned width = 400, height = 300;  // 120 kB a pixel byte: a block the host keeps
    struct Kind {
        Rle kind;
        std::string two;  // an encoded run of two pixels
        std::string one;  // an encoded run of one pixel
        std::string two_stored;
        std::string one_stored;
        unsigned pixel_bytes;
    };
    // The stored forms are what the buffer should hold: 0x12 becomes the two bytes 1 and 2, and a
    // 24-bit pixel has its colour bytes reversed.
    const Kind kinds[] = {
        {Rle::k8, bytes({2, 0x11}), bytes({1, 0x22}), bytes({0x11, 0x11}), bytes({0x22}), 1},
        {Rle::k4, bytes({2, 0x12}), bytes({1, 0x30}), bytes({1, 2}), bytes({3}), 1},
        {Rle::k24, bytes({2, 1, 2, 3}), bytes({1, 4, 5, 6}), bytes({3, 2, 1, 3, 2, 1}), bytes({6, 5, 4}), 3},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(name_of(k.kind));
        const ImageFormat format = format_of(k.kind);
        {
            // This buffer must be destroyed before the next is made, or its block could not be
            // handed on. Every byte is set to 0xEE, so any leftover differs from the expected
            // zero.
            auto earlier = make_buffer(width, height, format);
            for (unsigned r = 0; r < height; ++r) {
                unsigned char* row = earlier->Lock(r, 1);
                std::memset(row, 0xEE, earlier->Stride());
                earlier->Unlock(row);
            }
        }
        // Row 0: two pixels, then the row ends; from row 1 a delta 3
        // columns on and 2 rows down; one pixel there, in row 3; the bitmap
        // ends.
        const std::string stream = k.two + bytes({0, 0, 0, 2, 3, 2}) + k.one + bytes({0, 1});
        auto buffer = make_buffer(width, height, format);
        ByteStream in(stream);
        ASSERT_TRUE(decode(k.kind, in.get(), buffer.get(), nullptr, true));
        for (unsigned r = 0; r < height; ++r) {
            std::string want(buffer->Stride(), '\0');
            if (r == 0) want.replace(0, k.two_stored.size(), k.two_stored);
            // The delta counts pixels, so the offset is scaled: column 3 is byte 3 for RLE8 and
            // RLE4, and byte 9 for RLE24.
            if (r == 3) want.replace(3 * k.pixel_bytes, k.one_stored.size(), k.one_stored);
            ASSERT_EQ(row_bytes(*buffer, r), want) << "row " << r;
        }
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

}  // namespace
}  // namespace ozu_test
