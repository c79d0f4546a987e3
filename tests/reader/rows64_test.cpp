// 64-bit rows: s2.13 fixed-point linear light to 8-bit sRGB.
#include "reader_test_util.h"
#include "rows64.h"

#include <gtest/gtest.h>

namespace ozu_test {
namespace {

// Checks the 64-bit row reader from the single-value conversion up to whole files. The first test
// pins the conversion function to hand-worked numbers, and the driver test then uses that same
// function to compute its expected blue bytes, so a wrong curve shows up here rather than there.
// The other tests build complete files in memory and check the refusals, the progress lines and
// the state of the image after a cancelled read.
TEST(Rows64, FixedPointToSrgb) {
    // Worked by hand: x = v / 8192 clamped to 0..1; 12.92 x up to 0.0031308,
    // else 1.055 x^(1/2.4) - 0.055; times 255, rounded.
    const struct {
        int stored;
        int want;
    } cases[] = {
        {0, 0},       {1, 0},   // 12.92 / 8192 * 255 = 0.40
        {2, 1},                 // 0.80
        {25, 10},               // still the linear segment: 10.05
        {26, 10},               // first on the curve: 10.45
        {100, 29},              // 28.88
        {819, 89},              // about 0.1: 89.03
        {1475, 118},            // 18 % grey: 117.66
        {2048, 137},            // 0.25: 136.96
        {4096, 188},            // 0.5: 187.52
        {6144, 225},            // 0.75: 224.61
        {8191, 255},            // 254.99
        {8192, 255},            // 1.0
        {8193, 255},            // above 1 is clamped
        {32767, 255}, {-1, 0},  // negative is clamped
        {-8192, 0},   {-32768, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The cast keeps the two's complement bit pattern, so -1 goes in as 0xFFFF and must come
        // back as 0, not as a large positive value.
        EXPECT_EQ(ozu::srgb_from_fixed(static_cast<uint16_t>(c.stored)), c.want);
    }
}

// One stored pixel: blue, green, red, alpha, each little-endian.
std::string pixel64(int b, int g, int r, int a) {
    std::string out;
    // For example 4096 becomes 00 10, and the alpha value -4000 becomes 60 F0.
    for (int v : {b, g, r, a}) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return out;
}

// Eight pixels of 8 bytes make a 64-byte row, already a multiple of four, so the pixels need no
// padding. The caller must supply as many rows as the absolute height; a negative height marks a
// top-down file.
BmpFields file64(int32_t height, const std::string& pixels, uint32_t header = kInfoHeader) {
    BmpFields s;
    s.header_size = header;
    s.width = 8;
    s.height = height;
    s.bpp = 64;
    s.pixels = pixels;
    return s;
}

TEST(Rows64, FilesThroughTheDriver) {
    // Row k holds pixels of red 4096 (188), green 8192 (255), blue k * 1024,
    // alpha varying (ignored); stored bottom row first unless top-down.
    std::string pixels;
    // Blue stays below 8192 (at most 7168), so it is not clamped and tells the rows apart.
    for (int k = 0; k < 8; ++k)
        for (int x = 0; x < 8; ++x) pixels += pixel64(k * 1024, 8192, 4096, x * 1000 - 4000);
    for (uint32_t header : {kInfoHeader, kV4Header, kV5Header}) {
        for (int sign : {1, -1}) {
            SCOPED_TRACE(std::to_string(header) + (sign < 0 ? " top-down" : " bottom-up"));
            ReadResult r = read_bmp_bytes(build_bmp(file64(sign * 8, pixels, header)));
            ASSERT_EQ(r.code, 0) << r.errors;
            EXPECT_EQ(r.errors, "");
            ASSERT_EQ(r.image->Format(), IF_RGB);
            for (int k = 0; k < 8; ++k) {
                // In a bottom-up file stored row 0 is the lowest, image row 7.
                const unsigned row = sign < 0 ? k : 7 - k;
                const std::string got = row_bytes(*r.image, row);
                const int b = ozu::srgb_from_fixed(static_cast<uint16_t>(k * 1024));
                for (int x = 0; x < 8; ++x) {
                    EXPECT_EQ(uint8_t(got[3 * x]), 188);
                    EXPECT_EQ(uint8_t(got[3 * x + 1]), 255);
                    EXPECT_EQ(uint8_t(got[3 * x + 2]), b);
                }
            }
        }
    }
}

TEST(Rows64, Refusals) {
    std::string pixels;
    for (int i = 0; i < 64; ++i) pixels += pixel64(1, 2, 3, 4);
    BmpFields bitfields = file64(8, pixels);
    bitfields.compression = 3;
    bitfields.masks = {0xFF, 0xFF00, 0xFF0000};
    ReadResult r = read_bmp_bytes(build_bmp(bitfields));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.errors, "Error:##err_unsupported_bmp_file##\n");
    EXPECT_EQ(r.image, nullptr);

    // Rows have no padding here, so the one missing byte belongs to the last pixel's alpha. The
    // read still fails, although alpha is ignored.
    r = read_bmp_bytes(build_bmp(file64(8, pixels.substr(0, pixels.size() - 1))));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.errors, "Error:##err_read_file## \"" + r.path + "\"\n");
}

TEST(Rows64, ProgressAndCancellation) {
    LuaFixture lua;
    // Each channel is 0x1010, or 4112, which converts to a non-zero byte, so a converted row
    // differs from a blank one.
    std::string pixels(8 * 8 * 100, '\x10');
    const std::string file = build_bmp(file64(100, pixels));
    forget_last_progress(lua.L());
    lua.clear_status_lines();
    {
        progress_callback record(lua.L(), "FromBMP");
        EXPECT_EQ(read_bmp_bytes(file, &record).code, 0);
    }
    std::vector<std::string> want;
    for (int p = 10; p <= 90; p += 10) want.push_back("FromBMP:%" + std::to_string(p));
    EXPECT_EQ(lua.status_lines(), want);

    CancelScope scope;
    scope.request();
    progress_callback record(lua.L(), "FromBMP");
    ReadResult r = read_bmp_bytes(file, &record);
    EXPECT_EQ(r.code, 1);
    ASSERT_NE(r.image, nullptr);
    // Stopped after stored row 11: the top row (stored last) stays as created.
    EXPECT_EQ(row_bytes(*r.image, 0), std::string(24, '\0'));
    // Stored row 0 lands in image row 99 and was converted before the stop.
    EXPECT_NE(row_bytes(*r.image, 99), std::string(24, '\0'));
}

}  // namespace
}  // namespace ozu_test
