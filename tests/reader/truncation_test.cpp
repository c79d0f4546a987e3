// Files of every kind cut at every offset inside the headers, colour table
// and masks, and at several inside the pixel data: each refusal comes with
// its key and code, and nothing is left locked.
#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ozu_test {
namespace {

// Builds one valid file for each kind of layout, cuts it at many lengths and checks that every cut
// gives the result its position calls for. Each fixture carries the byte offsets, counted from the
// start of the file, where its masks, colour table and pixels begin. The test picks the expected
// code and message by comparing the cut with these offsets, so they must match what build_bmp lays
// out for the fields.
struct Fixture {
    const char* name;
    BmpFields fields;
    std::size_t masks_at;  // 0: none
    std::size_t table_at;
    std::size_t pixels_at;
    bool rle;
};

BmpFields fields_of(int bpp, uint32_t compression, uint32_t header_size) {
    BmpFields s;
    s.bpp = static_cast<uint16_t>(bpp);
    s.compression = compression;
    s.header_size = header_size;
    // Width 11 leaves padding at every depth used except 32 bits: 24-bit rows, for instance, are
    // 33 + 3 bytes.
    s.width = 11;
    s.height = 9;
    // The table is full, and the pixel values are taken modulo its size, so every index has an
    // entry.
    if (bpp <= 8) s.palette = grey_palette(1u << bpp);
    std::vector<std::vector<uint32_t>> rows(9);
    for (unsigned k = 0; k < 9; ++k)
        for (unsigned x = 0; x < 11; ++x) rows[k].push_back((k * 31 + x * 5) % (bpp <= 8 ? 1u << bpp : 0xFFFFFFu));
    s.pixels = pack_rows(bpp, rows);
    return s;
}

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    for (int bpp : {1, 2, 4, 8, 16, 24, 32}) {
        BmpFields s = fields_of(bpp, 0, kInfoHeader);
        // Four bytes an entry times 2^bpp entries: 8 bytes at 1 bit, 1024 at 8 bits.
        std::size_t table = bpp <= 8 ? (4u << bpp) : 0;
        out.push_back({"uncompressed", s, 0, 54, 54 + table, false});
    }
    BmpFields bf = fields_of(16, 3, kInfoHeader);
    // Three masks of 4 bytes follow the 54 header bytes, so the table starts at 66, and its two
    // entries end at 74.
    bf.masks = {0xF800, 0x07E0, 0x001F};
    bf.palette = {0x102030, 0x405060};
    out.push_back({"16-bit bit fields, 40-byte header, with a table", bf, 54, 66, 74, false});
    BmpFields v4 = fields_of(32, 3, kV4Header);
    v4.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // The masks are the header's own: a cut among them is a header cut short.
    out.push_back({"32-bit bit fields, V4 header", v4, 0, 122, 122, false});
    BmpFields v5 = fields_of(8, 0, kV5Header);
    out.push_back({"8-bit, V5 header", v5, 0, 138, 138 + 1024, false});
    BmpFields rle8 = fields_of(8, 1, kInfoHeader);
    rle8.pixels.clear();
    // Each line is a run of 5, 3 literal pixels with a pad byte, a run of 3 and an end of line: 11
    // pixels in all.
    for (int y = 0; y < 9; ++y) rle8.pixels += bytes({5, y, 0, 3, 1, 2, 3, 0, 3, 9, 0, 0});
    rle8.pixels += bytes({0, 1});
    out.push_back({"RLE8", rle8, 0, 54, 54 + 1024, true});
    BmpFields rle4 = fields_of(4, 2, kInfoHeader);
    rle4.pixels.clear();
    // A run of 5, 5 literal pixels in 3 bytes plus a pad byte, a skip of one pixel to the right,
    // then end of line, again 11 pixels.
    for (int y = 0; y < 9; ++y) rle4.pixels += bytes({5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 1, 0, 0, 0});
    rle4.pixels += bytes({0, 1});
    out.push_back({"RLE4", rle4, 0, 54, 54 + 64, true});
    return out;
}

std::string key_line(const std::string& key) { return "Error:" + key + "\n"; }

TEST(Truncation, EveryHeaderOffsetAndSomePixelOffsets) {
    for (const Fixture& f : fixtures()) {
        std::string whole = build_bmp(f.fields);
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.fields.bpp) + " bits");
        // The uncut file must read cleanly, or the failures below would prove nothing about the
        // cut.
        ASSERT_EQ(read_bmp_bytes(whole).code, 0);
        std::vector<std::size_t> cuts;
        for (std::size_t n = 0; n < f.pixels_at; ++n) cuts.push_back(n);
        std::size_t data = whole.size() - f.pixels_at;
        // Only the last row's padding missing: every pixel is there.
        const std::size_t width = static_cast<std::size_t>(f.fields.width);
        // At 24 bits this is 36 - 33 = 3, so the cut at data - 3 must still succeed; at 32 bits it
        // is 0 and even data - 1 must fail.
        const std::size_t last_padding =
            f.rle ? 0 : stored_row_size(f.fields.bpp, static_cast<unsigned>(width)) - (width * f.fields.bpp + 7) / 8;
        for (std::size_t n : {std::size_t(1), std::size_t(2), data / 3, data / 2, data - 3, data - 1})
            cuts.push_back(f.pixels_at + n);
        for (std::size_t n : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(n));
            ReadResult r = read_bmp_bytes(whole.substr(0, n));
            if (r.image) {
                EXPECT_EQ(r.image->LockedRows(), 0u);
            }
            // The branches run in file order and the first match decides. Below 54 bytes not even
            // the shortest header is complete, whatever the fixture.
            if (n < kInfoHeader + 14) {
                EXPECT_EQ(r.code, -1);
                EXPECT_EQ(r.errors, key_line("##err_unsupported_bmp_file##"));
            } else if (f.masks_at != 0 && n >= f.masks_at && n < f.masks_at + 12 && f.masks_at < f.table_at) {
                // Missing masks have their own code, -3, and are reported as a read error with the
                // path, unlike a short colour table, which counts as an unsupported file.
                EXPECT_EQ(r.code, -3);
                EXPECT_EQ(r.errors, "Error:##err_read_file## \"" + r.path + "\"\n");
            } else if (n < f.pixels_at && f.pixels_at > f.table_at && n >= f.table_at) {
                EXPECT_EQ(r.code, -1);
                EXPECT_EQ(r.errors, key_line("##err_unsupported_bmp_file##"));
            } else if (n >= whole.size() - last_padding) {
                EXPECT_EQ(r.code, 0);
                EXPECT_EQ(r.errors, "");
            } else if (f.rle) {
                // A stream may end between pairs; otherwise the decoder fails.
                if (r.code == 0) {
                    EXPECT_EQ(r.errors, "");
                } else {
                    EXPECT_EQ(r.code, -1);
                    EXPECT_EQ(r.errors, "Error:##err_read_file## \"" + r.path + "\"\n");
                    // Compressed data is decoded into an existing image, so a failure midway still
                    // hands back that image.
                    EXPECT_NE(r.image, nullptr);
                }
            } else {
                // Headers cut short of a longer header, or pixels missing:
                // refused before any buffer exists.
                EXPECT_LT(r.code, 0);
                EXPECT_EQ(r.image, nullptr);
                EXPECT_EQ(r.errors.rfind("Error:##err_", 0), 0u) << r.errors;
                // One line break means the refusal was reported exactly once.
                EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
            }
        }
    }
}

}  // namespace
}  // namespace ozu_test
