// read_header, read_palette and is_BMP_file on headers built in code.
#include "bmp_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

using ozu_test::StderrCapture;
using ozu_test::TempDir;

// Stores the low byte first, as BMP files do: 0x1234 becomes 34 12. Bits above the low 16 are
// dropped, and the string must already reach past at + 1.
void put16(std::string& s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Four bytes, lowest first: 1078 is 0x436 and becomes 36 04 00 00. It overwrites in place and
// never lengthens the string.
void put32(std::string& s, std::size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The defaults make a plain 640 x 480 image with 24 bits per pixel whose pixels follow the header
// directly, so a test sets just the fields it is about. All are unsigned, so a negative value goes
// in as its bit pattern.
struct HeaderFields {
    unsigned offset = 54;
    unsigned header_size = 40;
    unsigned width = 640;
    unsigned height = 480;
    unsigned bpp = 24;
    unsigned compression = 0;
    unsigned ppm = 2835;
    unsigned colors = 0;
};

// The 54 header bytes, every ignored field filled with noise.
std::string header_bytes(const HeaderFields& h) {
    // The noise is not zero, so a reader that picks up a neighbouring field gets a visibly wrong
    // value instead of a harmless 0.
    std::string s(54, '\x5A');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 10, h.offset);
    put32(s, 14, h.header_size);
    put32(s, 18, h.width);
    put32(s, 22, h.height);
    put16(s, 28, h.bpp);
    put32(s, 30, h.compression);
    put32(s, 38, h.ppm);
    // The vertical resolution differs widely from the horizontal one at 38, so taking the wrong
    // one shows up in the dots per inch.
    put32(s, 42, 0x77777777u);
    put32(s, 46, h.colors);
    return s;
}

// The caller closes the stream, which also removes the temporary file. Null means that no
// temporary file could be made.
FILE* stream_of(const std::string& bytes) {
    FILE* f = tmpfile();
    if (f == nullptr) return nullptr;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    // Writing left the position at the end; reading has to start at byte 0.
    rewind(f);
    return f;
}

// Each output starts with a value of its own, so a test can tell a field that was never written,
// and which one, from a field that was read.
struct Parsed {
    bool ok = false;
    unsigned width = 11, height = 12, offset = 13;
    int colors = 14, bpp = 15, resolution = 16, compression = 17;
    long position = -1;
};

Parsed parse(const std::string& bytes) {
    Parsed p;
    FILE* f = stream_of(bytes);
    if (f == nullptr) return p;
    p.ok = read_header(f, &p.width, &p.height, &p.colors, &p.bpp, &p.resolution, &p.compression, &p.offset);
    // Taken before the stream is closed, on failure as well; -1 stays only when there was no
    // stream.
    p.position = ftell(f);
    fclose(f);
    return p;
}

TEST(ReadHeaderTest, ReturnsTheFieldsAndStopsAtOffset54) {
    HeaderFields h;
    h.offset = 1078;
    h.width = 5;
    h.height = 7;
    h.bpp = 8;
    h.compression = 1;
    h.colors = 256;
    // The extra bytes make position 54 meaningful: without them it would also be the end of the
    // file.
    Parsed p = parse(header_bytes(h) + "trailing pixels");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.offset, 1078u);
    EXPECT_EQ(p.width, 5u);
    EXPECT_EQ(p.height, 7u);
    EXPECT_EQ(p.bpp, 8);
    EXPECT_EQ(p.compression, 1);
    EXPECT_EQ(p.resolution, 72);
    EXPECT_EQ(p.colors, 256);
    EXPECT_EQ(p.position, 54);
}

TEST(ReadHeaderTest, ResolutionInDotsPerInch) {
    const struct {
        unsigned ppm;
        int dpi;
    } cases[] = {{0, 200}, {2835, 72}, {3780, 96}, {11811, 300}, {39370, 1000}, {19, 0}, {20, 1}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        HeaderFields h;
        h.ppm = c.ppm;
        Parsed p = parse(header_bytes(h));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.resolution, c.dpi);
    }
}

// The reader hands on the bits as they are, so judging them is left to its callers: -100 comes
// back as 2^32 - 100 = 4294967196 in the unsigned height, and 0xFFFFFFFF as -1 in the signed
// colour count.
TEST(ReadHeaderTest, RawValuesArePassedOnUnjudged) {
    HeaderFields h;
    h.height = static_cast<unsigned>(-100);
    h.colors = 0xFFFFFFFFu;
    h.bpp = 0xFFFF;
    h.compression = 99;
    Parsed p = parse(header_bytes(h));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.height, 4294967196u);
    EXPECT_EQ(p.colors, -1);
    EXPECT_EQ(p.bpp, 65535);
    EXPECT_EQ(p.compression, 99);
}

// The fields are taken from the same fixed offsets whatever size the header claims, even for 12 or
// 0.
TEST(ReadHeaderTest, HeaderSizeFieldChangesNothing) {
    for (unsigned size : {12u, 40u, 108u, 124u, 0u}) {
        SCOPED_TRACE(size);
        HeaderFields h;
        h.header_size = size;
        Parsed p = parse(header_bytes(h));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.width, 640u);
        EXPECT_EQ(p.height, 480u);
        EXPECT_EQ(p.bpp, 24);
    }
}

TEST(ReadHeaderTest, BMAndAnyFiftyTwoBytesPass) {
    Parsed p = parse("BM" + std::string(52, '\xFF'));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.width, 0xFFFFFFFFu);
}

TEST(ReadHeaderTest, EveryShortFileFails) {
    std::string full = header_bytes(HeaderFields());
    // Runs from the empty file to 53 bytes, one short of a whole header.
    for (std::size_t n = 0; n < 54; ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(parse(full.substr(0, n)).ok);
    }
}

TEST(ReadHeaderTest, OutParametersWrittenOnlyAsFarAsRead) {
    HeaderFields h;
    h.offset = 1078;
    h.width = 33;
    // Cut inside the height field: offset and width arrive, the rest keep the caller's values.
    Parsed p = parse(header_bytes(h).substr(0, 24));
    // Of the 24 bytes, offset fills 10 to 13 and width 18 to 21, while height has two of its four.
    // The 12, 15 and 14 below are the starting values from Parsed.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.offset, 1078u);
    EXPECT_EQ(p.width, 33u);
    EXPECT_EQ(p.height, 12u);
    EXPECT_EQ(p.bpp, 15);
    EXPECT_EQ(p.colors, 14);
}

TEST(ReadHeaderTest, WrongSignatureFails) {
    for (const char* sig : {"MB", "BA", "bm", "\0M", "B\0"}) {
        std::string bytes = header_bytes(HeaderFields());
        // Copied byte by byte, since two of the signatures contain a zero byte that would end a C
        // string early.
        bytes[0] = sig[0];
        bytes[1] = sig[1];
        EXPECT_FALSE(parse(bytes).ok) << sig;
    }
}

TEST(ReadPaletteTest, EntryIsBlueGreenRedReserved) {
    FILE* f = stream_of(std::string("\x10\x20\x30\x40\x01\x02\x03\x04", 8));
    ASSERT_NE(f, nullptr);
    ozu_palette palette;
    EXPECT_TRUE(read_palette(f, 2, palette));
    ASSERT_EQ(palette.size(), 2u);
    // The file holds 10 20 30 40 for this entry: blue first, red third, and the fourth byte goes
    // to no colour.
    EXPECT_EQ(palette[0].r, 0x30);
    EXPECT_EQ(palette[0].g, 0x20);
    EXPECT_EQ(palette[0].b, 0x10);
    EXPECT_EQ(palette[1].r, 0x03);
    EXPECT_EQ(palette[1].b, 0x01);
    EXPECT_EQ(ftell(f), 8);
    fclose(f);
}

TEST(ReadPaletteTest, CountOfZeroOrLessReadsNothing) {
    for (int count : {0, -1, -256}) {
        // On an empty stream any attempt to read an entry would fail, so a true answer shows that
        // none was made.
        FILE* f = stream_of("");
        ASSERT_NE(f, nullptr);
        ozu_palette palette;
        EXPECT_TRUE(read_palette(f, count, palette)) << count;
        EXPECT_EQ(palette.size(), 0u);
        fclose(f);
    }
}

TEST(ReadPaletteTest, CutTableKeepsTheWholeEntriesBeforeTheCut) {
    // The length is given because the literal contains zero bytes and would otherwise end after
    // three. Ten bytes are two whole entries of four and half of a third.
    FILE* f = stream_of(std::string("\x01\x02\x03\x00\x04\x05\x06\x00\x07\x08", 10));
    ASSERT_NE(f, nullptr);
    ozu_palette palette;
    EXPECT_FALSE(read_palette(f, 3, palette));
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[1].r, 0x06);
    fclose(f);
}

TEST(IsBMPFileTest, AnswersByTheHeaderAlone) {
    TempDir dir;
    ozu_test::write_file(dir.file("ok.bmp"), header_bytes(HeaderFields()));
    HeaderFields odd;
    odd.bpp = 7;
    odd.compression = 42;
    ozu_test::write_file(dir.file("odd.bmp"), header_bytes(odd));
    // One byte short of a header, with a correct signature, so length alone decides.
    ozu_test::write_file(dir.file("short.bmp"), header_bytes(HeaderFields()).substr(0, 53));
    // These 64 bytes are long enough for a header, which leaves the signature as the reason for
    // the refusal.
    ozu_test::write_file(dir.file("png.bmp"), "\x89PNG" + std::string(60, '\0'));
    ozu_test::write_file(dir.file("empty.bmp"), "");
    StderrCapture err;
    // The function takes a plain char pointer, hence the cast. The temporary path string lives
    // until the end of the full expression, so the pointer holds for the whole call.
    EXPECT_TRUE(is_BMP_file(const_cast<char*>(dir.file("ok.bmp").c_str())));
    EXPECT_TRUE(is_BMP_file(const_cast<char*>(dir.file("odd.bmp").c_str())));
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.file("short.bmp").c_str())));
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.file("png.bmp").c_str())));
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.file("empty.bmp").c_str())));
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.path().c_str()))) << "a directory";
    EXPECT_EQ(err.text(), "") << "files that are no BMP give false silently";
}

TEST(IsBMPFileTest, MissingFileReportsTheSystemText) {
    TempDir dir;
    StderrCapture err;
    EXPECT_FALSE(is_BMP_file(const_cast<char*>(dir.file("missing.bmp").c_str())));
    // The expected text is built with strerror, so the test does not depend on how the platform
    // words the error.
    EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + std::strerror(ENOENT) + "\"\n");
}

}  // namespace
