// read_bmp_header, read_palette and is_BMP_file: every header kind, bitmap
// arrays, refused header sizes, the resolution rule.
#include "bmp_header.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ozu_test {
namespace {

using ozu::BmpHeader;
using ozu::HeaderKind;

// The header is worth looking at only when ok is true.
struct Parsed {
    bool ok = false;
    BmpHeader header;
};

// Parses from memory, with the string's size given as the file length. The header is returned by
// value, so it can be used after the stream is gone.
Parsed parse(const std::string& file) {
    Parsed p;
    ByteStream in(file);
    p.ok = ozu::read_bmp_header(in.get(), file.size(), &p.header);
    return p;
}

// A row of 5 pixels is padded to 8 bytes, hence 8 * 7. The 4 palette entries take 16 bytes behind
// a Windows header, which puts the pixels at 54 + 16 = 70.
BmpFields eight_bit() {
    BmpFields f;
    f.width = 5;
    f.height = 7;
    f.palette = grey_palette(4);
    f.pixels = std::string(8 * 7, '\0');
    return f;
}

TEST(ReadBmpHeader, WindowsFieldsAsStored) {
    BmpFields f = eight_bit();
    f.compression = 1;
    // An impossible count, yet the parser hands it on unchanged; limiting it is left to its
    // caller.
    f.colors_used = 0xFFFFFFFFu;
    f.height = -100;
    Parsed p = parse(build_bmp(f));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header.kind, HeaderKind::kWindows);
    EXPECT_EQ(p.header.base, 0u);
    EXPECT_EQ(p.header.offset, 54u + 16u);
    EXPECT_EQ(p.header.header_size, 40u);
    EXPECT_EQ(p.header.width, 5u);
    // -100 in 32 bits without a sign is 2^32 - 100.
    EXPECT_EQ(p.header.height, 4294967196u) << "the sign is the driver's business";
    EXPECT_EQ(p.header.bpp, 8u);
    EXPECT_EQ(p.header.compression, 1u);
    EXPECT_EQ(p.header.colors, 0xFFFFFFFFu);
    EXPECT_EQ(p.header.resolution, 72);
    EXPECT_EQ(p.header.header_end(), 54u);
    EXPECT_EQ(p.header.entry_size(), 4u);
}

TEST(ReadBmpHeader, ResolutionInDotsPerInch) {
    const struct {
        uint32_t ppm;
        // Dots per metre times 0.0254, rounded to the nearest: 11811 gives 299.9994 and so 300,
        // and 19 and 20 fall on either side of one half. A stored 0 means no resolution and gives
        // the default 200, while a stored 1 really gives 0.
        int dpi;
    } cases[] = {{0, 200}, {2835, 72}, {3780, 96}, {11811, 300}, {39370, 1000}, {19, 0}, {20, 1}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        BmpFields f = eight_bit();
        f.x_ppm = c.ppm;
        // Differs from every x value, so a parser that used the vertical resolution would be
        // caught.
        f.y_ppm = 7777;
        Parsed p = parse(build_bmp(f));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.header.resolution, c.dpi);
    }
}

TEST(ReadBmpHeader, EveryHeaderKind) {
    const struct {
        uint32_t size;
        // The kind does not follow from a simple limit: 44 and 64 are OS/2 sizes among the Windows
        // ones. The table also shows where fields begin to exist: compression from 20 bytes,
        // resolution from 28, the colour count from 36.
        HeaderKind kind;
        uint32_t compression;  // as parsed: 0 where the header has no such field
        uint32_t colors;
        int resolution;
        bool masks;
    } cases[] = {
        {12, HeaderKind::kCore, 0, 0, 200, false},   {16, HeaderKind::kOs2, 0, 0, 200, false},
        {20, HeaderKind::kOs2, 2, 0, 200, false},    {24, HeaderKind::kOs2, 2, 0, 200, false},
        {28, HeaderKind::kOs2, 2, 0, 72, false},     {36, HeaderKind::kOs2, 2, 3, 72, false},
        {40, HeaderKind::kWindows, 2, 3, 72, false}, {44, HeaderKind::kOs2, 2, 3, 72, false},
        {52, HeaderKind::kWindows, 2, 3, 72, true},  {56, HeaderKind::kWindows, 2, 3, 72, true},
        {64, HeaderKind::kOs2, 2, 3, 72, false},     {108, HeaderKind::kWindows, 2, 3, 72, true},
        {124, HeaderKind::kWindows, 2, 3, 72, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        BmpFields f = eight_bit();
        f.header_size = c.size;
        f.width = 300;
        f.height = 20;
        // Given to build_bmp for every size, so a 0 in the expected column means that the header
        // has no room for the field, not that nothing was asked for.
        f.compression = 2;
        f.colors_used = 3;
        f.masks = {0xF800, 0x07E0, 0x001F, 0x8000};
        std::string file = build_bmp(f);
        Parsed p = parse(file);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.header.kind, c.kind);
        EXPECT_EQ(p.header.header_size, c.size);
        EXPECT_EQ(p.header.width, 300u);
        EXPECT_EQ(p.header.height, 20u);
        EXPECT_EQ(p.header.bpp, 8u);
        EXPECT_EQ(p.header.compression, c.compression);
        EXPECT_EQ(p.header.colors, c.colors);
        EXPECT_EQ(p.header.resolution, c.resolution);
        // Only Windows headers of 52 bytes and more carry the masks inside; the 64-byte OS/2
        // header is longer and still has none.
        EXPECT_EQ(p.header.masks_in_header(), c.masks);
        if (c.masks) {
            EXPECT_EQ(p.header.masks[0], 0xF800u);
            EXPECT_EQ(p.header.masks[2], 0x001Fu);
        }
        EXPECT_EQ(p.header.header_end(), 14u + c.size);
        EXPECT_EQ(p.header.entry_size(), c.size == 12 ? 3u : 4u);
    }
}

TEST(ReadBmpHeader, CoreSizesAreSixteenBitUnsigned) {
    BmpFields f = eight_bit();
    f.header_size = kCoreHeader;
    f.width = 0xFFFF;
    // Read as a signed 16-bit number this would be -2, which a driver could take for a top-down
    // image.
    f.height = 0xFFFE;
    f.x_ppm = 3780;
    Parsed p = parse(build_bmp(f));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header.width, 0xFFFFu);
    EXPECT_EQ(p.header.height, 0xFFFEu) << "never top-down";
    EXPECT_EQ(p.header.resolution, 200) << "no resolution field: the default";
}

TEST(ReadBmpHeader, Refusals) {
    std::string good = build_bmp(eight_bit());
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"file header only", good.substr(0, 14)},
        {"size field cut", good.substr(0, 16)},
        {"40-byte header cut at 53", good.substr(0, 53)},
        {"signature MB", "MB" + good.substr(2)},
        {"signature bm", "bm" + good.substr(2)},
        {"signature CI alone", "CI" + good.substr(2)},
    };
    // 13 to 15 lie between the two smallest sizes accepted. The huge ones test the arithmetic: 14
    // + 0xFFFFFFFF wraps to 13 in 32 bits and would seem to fit in the file.
    for (uint32_t size : {0u, 1u, 4u, 11u, 13u, 14u, 15u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        BmpFields f = eight_bit();
        f.header_size = size;
        cases.push_back({"header size " + std::to_string(size), build_bmp(f)});
    }
    BmpFields v5 = eight_bit();
    v5.header_size = kV5Header;
    v5.palette.clear();
    v5.pixels.clear();
    // The header alone takes 124 bytes, so the file ends one byte before it does. Palette and
    // pixels were cleared so that nothing else follows.
    cases.push_back({"V5 header past the end", build_bmp(v5).substr(0, 14 + 123)});
    cases.push_back({"BM and 52 bytes of 0xFF", "BM" + std::string(52, '\xFF')});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_FALSE(parse(c.second).ok);
    }
    // Exactly as long as its headers: fine (the driver judges the rest).
    BmpFields core = eight_bit();
    core.header_size = kCoreHeader;
    core.palette.clear();
    core.pixels.clear();
    // 14 bytes of file header and 12 of core header, with nothing behind them.
    EXPECT_EQ(build_bmp(core).size(), 26u);
    EXPECT_TRUE(parse(build_bmp(core)).ok);
}

TEST(ReadBmpHeader, BitmapArrayGivesItsFirstBitmap) {
    BmpFields icon = eight_bit();
    icon.signature = "CI";
    // The widths 32, 6 and 9 tell which entry the parser settled on.
    icon.width = 32;
    BmpFields first = eight_bit();
    first.width = 6;
    BmpFields second = eight_bit();
    second.width = 9;
    {
        SCOPED_TRACE("bitmap first");
        std::string file = build_array({first, second});
        Parsed p = parse(file);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.header.width, 6u);
        // The array's own header takes 14 bytes, and the bitmap's file header starts behind it.
        // The offset and header_end() both count from the start of the file, so they include these
        // 14.
        EXPECT_EQ(p.header.base, 14u);
        EXPECT_EQ(p.header.offset, 14u + 54u + 16u) << "from the start of the file";
        EXPECT_EQ(p.header.header_end(), 14u + 54u);
    }
    {
        SCOPED_TRACE("icons skipped");
        std::string file = build_array({icon, icon, second});
        Parsed p = parse(file);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.header.width, 9u);
    }
    {
        SCOPED_TRACE("only icons and pointers");
        BmpFields pointer = icon;
        pointer.signature = "PT";
        EXPECT_FALSE(parse(build_array({icon, pointer})).ok);
    }
    {
        SCOPED_TRACE("an entry pointing back at itself");
        std::string file = build_array({icon, first});
        // Bytes 6 to 9 hold the first entry's link. With 0 there the walk must stop instead of
        // reading the same icon for ever, and the bitmap behind it is not found.
        file[6] = file[7] = file[8] = file[9] = 0;  // next entry: 0, the array's start
        EXPECT_FALSE(parse(file).ok);
    }
    {
        // The walk must only go forward: 0 -> the icon at the end -> back to
        // the bitmap it skipped, which a walk that went back would find.
        SCOPED_TRACE("a link back to a bitmap skipped over");
        std::string file = build_array({icon, first, icon});
        // An entry's link: 4 bytes, least significant first, 6 bytes in.
        auto link_of = [&file](std::size_t entry) {
            uint32_t next = 0;
            // The cast matters: a plain char of 0x80 or more may be negative, and its sign bits
            // would overwrite the higher bytes. The bytes 2C 01 00 00 give 0x12C.
            for (int i = 3; i >= 0; --i) next = next << 8 | static_cast<unsigned char>(file[entry + 6 + i]);
            return next;
        };
        auto set_link = [&file](std::size_t entry, uint32_t next) {
            for (int i = 0; i < 4; ++i) file[entry + 6 + i] = static_cast<char>(next >> (8 * i) & 0xFF);
        };
        // Both links are read before either is changed; the entries lie in the file as icon,
        // bitmap, icon.
        const uint32_t bitmap = link_of(0), last_icon = link_of(bitmap);
        set_link(0, last_icon);
        set_link(last_icon, bitmap);
        EXPECT_FALSE(parse(file).ok);
        // The backward link of the last icon is still there, but the walk ends at the bitmap
        // before it gets that far.
        set_link(0, bitmap);
        EXPECT_TRUE(parse(file).ok) << "the same bitmap found going forward";
    }
    {
        SCOPED_TRACE("next entry past the end");
        std::string file = build_array({icon, first});
        // Sets the highest byte of the link, so the next entry would lie at 0x7F000000 or beyond.
        file[9] = 0x7F;
        EXPECT_FALSE(parse(file).ok);
    }
}

TEST(ReadPalette, EntriesOfThreeAndFourBytes) {
    {
        ByteStream in(std::string("\x10\x20\x30\x40\x01\x02\x03\x04", 8));
        ozu_palette palette;
        EXPECT_TRUE(ozu::read_palette(in.get(), 2, 4, palette));
        ASSERT_EQ(palette.size(), 2u);
        // Entries are stored blue, green, red, so the third byte is red. The fourth, 0x40, is
        // skipped.
        EXPECT_EQ(palette[0].r, 0x30);
        EXPECT_EQ(palette[0].g, 0x20);
        EXPECT_EQ(palette[0].b, 0x10);
        EXPECT_EQ(palette[1].r, 0x03);
        // The filler byte of the last entry is consumed too, which leaves the stream at whatever
        // follows the table.
        EXPECT_EQ(ftell(in.get()), 8);
    }
    {
        ByteStream in(std::string("\x10\x20\x30\x01\x02\x03", 6));
        ozu_palette palette;
        EXPECT_TRUE(ozu::read_palette(in.get(), 2, 3, palette));
        ASSERT_EQ(palette.size(), 2u);
        EXPECT_EQ(palette[0].r, 0x30);
        EXPECT_EQ(palette[1].r, 0x03);
        EXPECT_EQ(palette[1].b, 0x01);
    }
}

TEST(ReadPalette, CountOfZeroReadsNothingAndACutTableKeepsItsWholeEntries) {
    ByteStream empty("");
    ozu_palette none;
    EXPECT_TRUE(ozu::read_palette(empty.get(), 0, 4, none));
    EXPECT_EQ(none.size(), 0u);

    // Two whole entries and 2 bytes of a third. The length is given because the zero bytes would
    // otherwise end the string.
    ByteStream in(std::string("\x01\x02\x03\x00\x04\x05\x06\x00\x07\x08", 10));
    ozu_palette palette;
    EXPECT_FALSE(ozu::read_palette(in.get(), 3, 4, palette));
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[1].r, 0x06);
}

// Tables longer than one block of reading: every entry in its place, a cut
// in a later block keeps the whole entries before it.
TEST(ReadPalette, LongTablesReadWholeAcrossBlocks) {
    struct Case {
        const char* what;
        unsigned entries_in_file;
        unsigned count;
        unsigned entry_size;
        bool ok;
        // Entries in the palette afterwards, at most 256. ok is about the file instead: 270
        // entries where 280 are due is a failure although the palette is full.
        unsigned kept;
    };
    const Case cases[] = {
        {"256 of 4 bytes", 256, 256, 4, true, 256},
        {"300 of 3 bytes, the palette full at 256", 300, 300, 3, true, 256},
        {"cut in the second block", 270, 280, 3, false, 256},
        {"cut in the first block", 200, 256, 4, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        for (unsigned i = 0; i < c.entries_in_file; ++i) {
            // The index goes into blue and green, low byte first. Entry 256 would come out as blue
            // 0, green 1, so one that landed among the first 256 is recognised.
            const char entry[4] = {char(i), char(i >> 8), char(0x5A), char(0x7F)};
            bytes.append(entry, c.entry_size);
        }
        // In the cut cases it must not count as an entry; in the others it lies behind the table
        // and must stay unread.
        bytes += "\x01";  // part of one more entry
        ByteStream in(bytes);
        ozu_palette palette;
        EXPECT_EQ(ozu::read_palette(in.get(), c.count, c.entry_size, palette), c.ok);
        ASSERT_EQ(palette.size(), c.kept);
        for (unsigned i = 0; i < c.kept; ++i) {
            ASSERT_EQ(palette[i].b, i & 0xFF) << i;
            ASSERT_EQ(palette[i].g, i >> 8) << i;
            ASSERT_EQ(palette[i].r, 0x5A) << i;
        }
        if (c.ok) {
            // All count entries are consumed, even those the palette has no room for: 300 of 3
            // bytes leave the stream at 900.
            EXPECT_EQ(ftell(in.get()), long(c.count * c.entry_size)) << "stops behind the table";
        }
    }
}

TEST(IsBMPFile, TrueForEveryHeaderKindFalseOtherwise) {
    TempDir dir;
    std::vector<std::pair<std::string, bool>> files;
    auto add = [&](const std::string& name, const std::string& bytes, bool want) {
        write_file(dir.file(name), bytes);
        files.push_back({name, want});
    };
    for (uint32_t size : {12u, 16u, 24u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        BmpFields f = eight_bit();
        f.header_size = size;
        add("h" + std::to_string(size) + ".bmp", build_bmp(f), true);
    }
    BmpFields odd = eight_bit();
    // Depth, compression and width are nonsense, but is_BMP_file judges only whether the headers
    // can be read.
    odd.bpp = 7;
    odd.compression = 42;
    odd.width = 0;
    add("odd-values.bmp", build_bmp(odd), true);
    BmpFields tiny_core = eight_bit();
    tiny_core.header_size = kCoreHeader;
    tiny_core.width = tiny_core.height = 1;
    tiny_core.palette.clear();
    // One pixel padded to 4 bytes: 14 + 12 + 4 = 30 bytes in all. A rule that a BMP has at least
    // 54 bytes would refuse this good file.
    tiny_core.pixels = bytes({0, 0, 0, 0});
    add("core-30-bytes.bmp", build_bmp(tiny_core), true);
    add("array.bmp", build_array({eight_bit()}), true);
    BmpFields icon = eight_bit();
    icon.signature = "IC";
    add("icon-array.bmp", build_array({icon}), false);
    BmpFields size8 = eight_bit();
    size8.header_size = 8;
    add("header-size-8.bmp", build_bmp(size8), false);
    // One byte short of the 54 that the file header and a 40-byte header take.
    add("short.bmp", build_bmp(eight_bit()).substr(0, 53), false);
    // 64 bytes, long enough for the headers, so it is the signature that is refused.
    add("png.bmp", "\x89PNG" + std::string(60, '\0'), false);
    add("empty.bmp", "", false);

    StderrCapture err;
    for (const auto& f : files) {
        // The cast is needed because the function takes a char*. The temporary string lives until
        // the call has returned.
        EXPECT_EQ(is_BMP_file(const_cast<char*>(dir.file(f.first).c_str())), f.second) << f.first;
    }
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.path().c_str()))) << "a directory";
    EXPECT_EQ(err.text(), "") << "files that are no BMP give false silently";
}

TEST(IsBMPFile, MissingFileReportsTheSystemText) {
    TempDir dir;
    StderrCapture err;
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.file("missing.bmp").c_str())));
    // Unlike a file that is no BMP, one that cannot be opened is reported. The text is taken from
    // strerror, so the test follows the platform's wording.
    EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + std::strerror(ENOENT) + "\"\n");
}

}  // namespace
}  // namespace ozu_test
