// The decoders' wide paths (several pixels a step, chunked reads, runs
// filled a byte at a time) against plain per-pixel models of the same rules,
// over widths that cover every tail, both orientations and many masks.
#include "reader_test_util.h"
#include "swap24.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace ozu_test {
namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string row(std::initializer_list<int> values, unsigned width) {
    std::string r = bytes(values);
    r.resize(width, '\0');
    return r;
}

// One channel by the documented rule: a field of 5 bits or more is (v AND
// mask) moved so that the mask's highest set bit lands on bit 7, low byte
// kept; a narrower one is scaled to 0..255, rounded to nearest.
unsigned model_channel(uint32_t v, uint32_t mask) {
    if (mask == 0) return 0;
    int top = 31, low = 0;
    while (((mask >> top) & 1u) == 0) --top;
    while (((mask >> low) & 1u) == 0) ++low;
    uint32_t field = v & mask;
    if (top - low + 1 < 5) {
        uint32_t max = mask >> low;
        return ((field >> low) * 255 + max / 2) / max;
    }
    uint32_t moved = top >= 7 ? field >> (top - 7) : field << (7 - top);
    return moved & 0xFFu;
}

std::string model_bitfield_row(const std::string& src, int bits, const uint32_t masks[3], unsigned width) {
    std::string out;
    for (unsigned j = 0; j < width; ++j) {
        uint32_t v = 0;
        const int bytes_a_pixel = bits / 8;
        for (int b = 0; b < bytes_a_pixel; ++b)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(src[bytes_a_pixel * j + b])) << (8 * b);
        for (int c = 0; c < 3; ++c) {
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
TEST(FastPaths, Swap24KernelsMatchThePixelRule) {
    using Kernel = unsigned (*)(const unsigned char*, unsigned char*, unsigned);
    std::vector<std::pair<const char*, Kernel>> kernels = {
        {"dispatch", [](const unsigned char* s, unsigned char* d, unsigned w) {
             ozu::swap24_row(s, d, w);
             return w;
         }}};
#ifdef OZU_X86_SIMD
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
                    std::string out = in_place ? src : random_bytes(src.size(), width + 99);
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

TEST(FastPaths, Bitfield2RGBMatchesTheRuleForEveryMaskKindAndWidth) {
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
                const std::size_t src_row = bits == 16 ? (width + 1) / 2 * 4 : 4 * width;
                std::string src = random_bytes(2 * src_row, width * 7 + bits);
                // Two rows back to back, and a guard after them: nothing may
                // be written outside 3 x width bytes a row.
                std::string dst(6 * width + 16, '\x5a');
                ASSERT_EQ(Bitfield2RGB(reinterpret_cast<unsigned char*>(&src[0]), m[0], m[1], m[2], bits, 3 * width,
                                       width, 2, reinterpret_cast<unsigned char*>(&dst[0])),
                          0);
                const uint32_t masks[3] = {m[0], m[1], m[2]};
                EXPECT_EQ(dst.substr(3 * width, 3 * width),
                          model_bitfield_row(src.substr(0, src_row), bits, masks, width));
                EXPECT_EQ(dst.substr(0, 3 * width), model_bitfield_row(src.substr(src_row), bits, masks, width));
                EXPECT_EQ(dst.substr(6 * width), std::string(16, '\x5a'));
            }
        }
    }
}

// Stored rows of every depth through read_RGB_data and read_data, both
// orientations, against per-pixel models; the image is large enough that
// its rows come in several chunks.
TEST(FastPaths, UncompressedRowsMatchPerPixelModels) {
    for (int bits : {4, 8, 16, 24, 32}) {
        for (unsigned width : {8u, 9u, 13u, 37u, 70u, 3001u}) {
            const unsigned height = width > 1000 ? 130 : 9;
            const bool rgb = bits >= 16;
            const std::size_t packed = (static_cast<std::size_t>(width) * bits + 7) / 8;
            const std::size_t stored = bits == 16 ? (width + 1) / 2 * 4 : (packed + 3) / 4 * 4;
            std::string data = random_bytes(stored * height, width + bits);
            for (bool top_down : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                             (top_down ? ", top-down" : ", bottom-up"));
                const uint32_t masks[3] = {bits == 32 ? 0xFF0000u : 0xF800u, bits == 32 ? 0xFF00u : 0x07E0u,
                                           bits == 32 ? 0xFFu : 0x001Fu};
                auto buffer = make_buffer(width, height, rgb ? IF_RGB : IF_Indexed);
                ByteStream in(data);
                bool ok =
                    rgb ? read_RGB_data(in.get(), buffer.get(), masks[0], masks[1], masks[2], bits, nullptr, top_down)
                        : read_data(in.get(), buffer.get(), bits, nullptr, top_down);
                ASSERT_TRUE(ok);
                for (unsigned k = 0; k < height; ++k) {
                    std::string s = data.substr(stored * k, stored);
                    std::string want;
                    if (bits == 24) {
                        for (unsigned j = 0; j < width; ++j) {
                            want.push_back(s[3 * j + 2]);
                            want.push_back(s[3 * j + 1]);
                            want.push_back(s[3 * j]);
                        }
                    } else if (rgb) {
                        want = model_bitfield_row(s, bits, masks, width);
                    } else if (bits == 4) {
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

TEST(FastPaths, FourBitExpanderInGreyAndIndexedForEveryWidth) {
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

// RLE4 runs at every start column, of every length, clipped or not, against
// the per-pixel rule: an even column sets its byte to nibble << 4, an odd
// one ORs its nibble in; columns past the packed row are dropped.
TEST(FastPaths, RLE4RunsAtEveryColumnAndLengthMatchThePixelRule) {
    for (unsigned width : {8u, 9u, 16u, 17u}) {
        const unsigned half = (width + 1) / 2;
        for (unsigned start = 0; start < width + 3; ++start) {
            for (unsigned n = 1; n <= 2 * width + 3; ++n) {
                for (bool absolute : {false, true}) {
                    if (absolute && n < 3) continue;
                    SCOPED_TRACE("width " + std::to_string(width) + ", start " + std::to_string(start) + ", " +
                                 std::to_string(n) + (absolute ? " literal" : " encoded"));
                    // Pixel 0 first (a run of one), then a delta to `start`
                    // and the run under test, then a second run behind it.
                    std::string literal = random_bytes((n + 1) / 2, start * 100 + n);
                    std::string stream = bytes({1, 0xB0});
                    std::string nibbles;  // what the run under test puts
                    if (start > 1) stream += bytes({0, 2, static_cast<int>(start - 1), 0});
                    if (absolute) {
                        stream += bytes({0, static_cast<int>(n)});
                        stream += literal;
                        if (literal.size() % 2 != 0) stream.push_back('\0');
                        for (unsigned k = 0; k < n; ++k) {
                            unsigned b = static_cast<unsigned char>(literal[k / 2]);
                            nibbles.push_back(static_cast<char>(k % 2 == 0 ? b >> 4 : b & 15));
                        }
                    } else {
                        stream += bytes({static_cast<int>(n), 0x7C});
                        for (unsigned k = 0; k < n; ++k) nibbles.push_back(static_cast<char>(k % 2 == 0 ? 7 : 12));
                    }
                    stream += bytes({2, 0x95, 0, 0, 1, 0x30, 0, 1});
                    // The model, column by column, packed as the decoder keeps it.
                    std::string packed(half, '\0');
                    auto put = [&](unsigned column, unsigned nibble) {
                        if (column / 2 >= half) return;
                        unsigned char& b = reinterpret_cast<unsigned char&>(packed[column / 2]);
                        b = column % 2 == 0 ? static_cast<unsigned char>(nibble << 4)
                                            : static_cast<unsigned char>(b | nibble);
                    };
                    const unsigned at = start > 1 ? start : 1;
                    put(0, 0xB);
                    for (unsigned k = 0; k < n; ++k) put(at + k, static_cast<unsigned char>(nibbles[k]));
                    put(at + n, 9);
                    put(at + n + 1, 5);
                    std::string want0, want1(width, '\0');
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
TEST(FastPaths, RLE8RunsOfEveryLengthFromEveryColumn) {
    const unsigned width = 40;
    for (unsigned start = 0; start < 45; ++start) {
        for (unsigned n = 1; n <= 50; ++n) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n));
            std::string stream;
            if (start > 0) stream += bytes({0, 2, static_cast<int>(start), 0});
            stream += bytes({static_cast<int>(n), 0x66, 1, 0x11, 0, 0, 1, 0x22});
            std::string want(width, '\0');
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
TEST(FastPaths, LongRLEStreamsCutInsideAndBetweenPairs) {
    const unsigned width = 200, height = 1000;
    std::string stream;
    std::vector<std::string> rows;
    for (unsigned y = 0; y < height; ++y) {
        std::string lit = random_bytes(200, y);
        stream += bytes({0, 200});
        stream += lit;
        stream += bytes({0, 0});
        rows.push_back(lit);
    }
    ASSERT_GT(stream.size(), std::size_t(128) << 10);
    const std::size_t row_size = 204;
    const std::size_t cuts[] = {row_size * 700, row_size * 700 + 2 + 100};  // between pairs, inside a literal
    for (std::size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto buffer = make_buffer(width, height, IF_Indexed);
        ByteStream in(stream.substr(0, cut));
        const bool between = cut % row_size == 0;
        EXPECT_EQ(read_data_RLE8(in.get(), buffer.get(), nullptr, true), between);
        for (unsigned y = 0; y < 700; ++y) ASSERT_EQ(row_bytes(*buffer, y), rows[y]) << "row " << y;
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

}  // namespace
}  // namespace ozu_test
