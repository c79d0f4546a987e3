// A table of malformed files through FromBMP and read_BMP_file: every header
// field at its extremes, offsets past the end, colour counts past 256, masks
// all zero or all one, run-length streams that leave the image or end inside
// a run. Each gives its result, its message key and status line; none
// crashes, leaves a row locked, or leaks (the ASan build checks that), or
// hangs (an alarm stands guard).
#include "bmp_builder.h"
#include "bmp_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ozu_test::BmpFields;
using ozu_test::build_bmp;
using ozu_test::bytes;

// An empty key marks the cases where no error text may be logged; the test looks only at the first
// character to tell the two kinds apart.
const char kOK[] = "";
const char kUnsupported[] = "##err_unsupported_bmp_file##";
const char kReadFile[] = "##err_read_file##";
const char kTooLarge[] = "##err_image_too_large##";
const char kTooSmall[] = "##err_image_too_small##";

// Bytes 0, 7, 14 and so on, cut to eight bits: byte 36 is 252 and byte 37 is 259 - 256 = 3.
// Neighbouring pixels differ, and the same length gives the same data on each run.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7));
    return s;
}

// An 8 x 8 8-bit file with a 256-entry grey palette.
BmpFields indexed8() {
    // Width, height and depth keep their defaults, so 64 bytes are eight rows that need no
    // padding. The file has 14 + 40 + 1024 + 64 = 1142 bytes, with the pixels at 1078.
    BmpFields s;
    s.palette = ozu_test::grey_palette(256);
    s.pixels = pattern(64);
    return s;
}

// The header keeps its 40 bytes, so build_bmp writes the masks behind it, from byte 54. A row
// takes 8 * 2 = 16 bytes.
BmpFields rgb16_bitfields(std::vector<uint32_t> masks) {
    BmpFields s;
    s.bpp = 16;
    s.compression = kCompressionBitfields;
    s.masks = std::move(masks);
    s.pixels = pattern(16 * 8);
    return s;
}

// The palette gets each index the depth can hold, 16 or 256 entries, and the stream goes in as
// given, so a case controls where it ends.
BmpFields rle(uint16_t bpp, const std::string& stream) {
    BmpFields s;
    s.bpp = bpp;
    s.compression = bpp == 4 ? kCompressionRLE4 : kCompressionRLE8;
    s.palette = ozu_test::grey_palette(1u << bpp);
    s.pixels = stream;
    return s;
}

// One row of the table. The file is a function, so its bytes are made when the test runs, and a
// failing case can be named without them.
struct Case {
    const char* name;
    std::function<std::string()> file;
    int result;
    const char* key;  // kOK: nothing reported
};

// Test lists name the case, not the bytes of the record.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The record comes by value, so a change touches only this case's copy.
BmpFields with(BmpFields s, const std::function<void(BmpFields&)>& change) {
    change(s);
    return s;
}

std::string file_of(const BmpFields& s) { return build_bmp(s); }

// A field changed after building, for values the builder would act on (a
// header size it would pad the header to).
std::string patched32(std::string file, std::size_t at, uint32_t value) {
    // Little-endian, lowest byte first. The string must already reach past at + 3. The cases pass
    // 14, the header-size field right after the 14-byte file header.
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return file;
}

std::vector<Case> cases() {
    auto base = [](const std::function<void(BmpFields&)>& change) {
        // The change is captured by copy because the returned function is called long after this
        // parameter is gone.
        return [change] { return file_of(with(indexed8(), change)); };
    };
    // The limits come in pairs, the last accepted value beside the first refused one: width 40000
    // gets as far as missing pixel data, 40001 is too large. A negative height is a top-down
    // image, a negative width is an error.
    return {
        {"valid", base([](BmpFields&) {}), 0, kOK},
        {"signature BN",
         [] {
             std::string f = file_of(indexed8());
             f[1] = 'N';
             return f;
         },
         -1, kUnsupported},
        {"empty file", [] { return std::string(); }, -1, kUnsupported},
        {"53 bytes", [] { return file_of(indexed8()).substr(0, 53); }, -1, kUnsupported},
        {"width 0", base([](BmpFields& s) { s.width = 0; }), -1, kTooSmall},
        {"width 1", base([](BmpFields& s) { s.width = 1; }), 0, kOK},
        {"width -1", base([](BmpFields& s) { s.width = -1; }), -1, kTooLarge},
        {"width 40000, data short", base([](BmpFields& s) { s.width = 40000; }), -1, kReadFile},
        {"width 40001", base([](BmpFields& s) { s.width = 40001; }), -1, kTooLarge},
        {"height 0", base([](BmpFields& s) { s.height = 0; }), -1, kTooSmall},
        {"height 1", base([](BmpFields& s) { s.height = 1; }), 0, kOK},
        {"height -1", base([](BmpFields& s) { s.height = -1; }), 0, kOK},
        {"height -8 (top-down)", base([](BmpFields& s) { s.height = -8; }), 0, kOK},
        {"height most negative", base([](BmpFields& s) { s.height = INT32_MIN; }), -1, kTooLarge},
        {"height 40000, data short", base([](BmpFields& s) { s.height = 40000; }), -1, kReadFile},
        {"height 40001", base([](BmpFields& s) { s.height = 40001; }), -1, kTooLarge},
        {"40000 x 10001", base([](BmpFields& s) {
             // Each side passes alone, so the product is what gets refused: 400,040,000 pixels.
             // The last case of the table has 400,000,000 and is read.
             s.width = 40000;
             s.height = 10001;
         }),
         -1, kTooLarge},
        {"bpp 0", base([](BmpFields& s) { s.bpp = 0; }), -1, kUnsupported},
        {"bpp 3", base([](BmpFields& s) { s.bpp = 3; }), -1, kUnsupported},
        {"bpp 48", base([](BmpFields& s) { s.bpp = 48; }), -1, kUnsupported},
        {"bpp 0xFFFF", base([](BmpFields& s) { s.bpp = 0xFFFF; }), -1, kUnsupported},
        {"compression 3 at 8 bits", base([](BmpFields& s) {
             s.compression = 3;
             s.masks = {1, 2, 4};
         }),
         -1, kUnsupported},
        {"compression 0xFFFFFFFF at 8 bits", base([](BmpFields& s) { s.compression = 0xFFFFFFFF; }), -1, kUnsupported},
        {"compression 0xFFFFFFFF at 24 bits",
         [] {
             // The same compression value is refused at 8 bits in the case above but read at 24
             // bits.
             BmpFields s;
             s.bpp = 24;
             s.compression = 0xFFFFFFFF;
             s.pixels = pattern(24 * 8);
             return file_of(s);
         },
         0, kOK},
        {"colours 0 (the default 256)", base([](BmpFields& s) { s.colors_used = 0; }), 0, kOK},
        {"colours 1", base([](BmpFields& s) { s.colors_used = 1; }), 0, kOK},
        {"colours 257, limited", base([](BmpFields& s) { s.colors_used = 257; }), 0, kOK},
        {"colours 40000, limited", base([](BmpFields& s) { s.colors_used = 40000; }), 0, kOK},
        {"colours 0xFFFFFFFF, limited", base([](BmpFields& s) { s.colors_used = 0xFFFFFFFF; }), 0, kOK},
        {"colours 300 at 4 bits, table short",
         [] {
             // Even the 16 colours that 4 bits can index need 64 bytes from byte 54, up to 118.
             // This file ends at 54 + 16 + 32 = 102, so limiting the count does not help.
             BmpFields s;
             s.bpp = 4;
             s.palette = ozu_test::grey_palette(4);
             s.colors_used = 300;
             s.pixels = pattern(32);
             return file_of(s);
         },
         -1, kUnsupported},
        {"offset 0", base([](BmpFields& s) { s.offset = 0; }), 0, kOK},
        {"offset 1", base([](BmpFields& s) { s.offset = 1; }), 0, kOK},
        {"offset past the end", base([](BmpFields& s) { s.offset = 5000; }), -1, kReadFile},
        {"offset 0xFFFFFFFF", base([](BmpFields& s) { s.offset = 0xFFFFFFFF; }), -1, kReadFile},
        {"header size 0", base([](BmpFields& s) { s.header_size = 0; }), -1, kUnsupported},
        {"header size 0xFFFFFFFF", [] { return patched32(file_of(indexed8()), 14, 0xFFFFFFFF); }, -1, kUnsupported},
        {"header size 40001", [] { return patched32(file_of(indexed8()), 14, 40001); }, -1, kUnsupported},
        {"pixel data cut",
         [] {
             std::string f = file_of(indexed8());
             return f.substr(0, f.size() - 3);
         },
         -1, kReadFile},
        {"masks all zero",
         [] {
             return file_of(rgb16_bitfields({0, 0, 0}));
         },
         0, kOK},
        {"masks all one",
         [] {
             return file_of(rgb16_bitfields({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
         },
         0, kOK},
        {"masks cut short",
         [] {
             // The masks start at byte 54 and take 12 bytes; six of them leave the first mask
             // whole and the second cut in half. This is the one case that expects -3 instead of
             // -1.
             std::string f = file_of(rgb16_bitfields({0xF800, 0x07E0, 0x001F}));
             return f.substr(0, 54 + 6);
         },
         -3, kReadFile},
        {"32-bit masks all one",
         [] {
             BmpFields s;
             s.bpp = 32;
             s.compression = kCompressionBitfields;
             s.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
             s.pixels = pattern(32 * 8);
             return file_of(s);
         },
         0, kOK},
        {"RLE8 delta far below the image",
         [] {
             // The delta moves 255 right and 255 down in an 8 x 8 image, then a run of five pixels
             // follows. Such pixels have no place in the image, yet the read succeeds.
             return file_of(rle(8, bytes({0, 2, 255, 255, 5, 1, 0, 1})));
         },
         0, kOK},
        {"RLE8 runs past the row and the image",
         [] {
             // A run of 255 in a row of 8, an end of line, a delta 200 rows down, another run of
             // 255, then three literal pixels with their pad byte and the end code.
             return file_of(rle(8, bytes({255, 1, 0, 0, 0, 2, 0, 200, 255, 2, 0, 3, 1, 2, 3, 0, 0, 1})));
         },
         0, kOK},
        {"RLE8 end of line far past the height",
         [] {
             // 300 line ends for 8 rows, each followed by a run of four, and no end code.
             std::string s;
             for (int i = 0; i < 300; ++i) s += bytes({0, 0, 4, 9});
             return file_of(rle(8, s));
         },
         0, kOK},
        {"RLE8 absolute run past the data",
         [] {
             // The escape announces 255 literal pixels and three follow. Missing data inside a
             // code is an error, unlike positions outside the image.
             return file_of(rle(8, bytes({0, 255, 1, 2, 3})));
         },
         -1, kReadFile},
        {"RLE8 cut after a delta escape",
         [] {
             // A delta needs two bytes, right and down; the file ends after the first.
             return file_of(rle(8, bytes({0, 2, 5})));
         },
         -1, kReadFile},
        {"RLE8 without an end",
         [] {
             // The stream stops between two codes, with only the end code missing, and this is
             // accepted.
             return file_of(rle(8, bytes({4, 7, 0, 0, 4, 8})));
         },
         0, kOK},
        {"RLE4 delta out of the row",
         [] {
             return file_of(rle(4, bytes({0, 2, 255, 0, 4, 0x12, 0, 1})));
         },
         0, kOK},
        {"RLE4 absolute run past the data",
         [] {
             // Nine 4-bit pixels need five bytes, and two are there.
             return file_of(rle(4, bytes({0, 9, 0x12, 0x34})));
         },
         -1, kReadFile},
        {"RLE4 cut in a run's value", [] { return file_of(rle(4, bytes({6}))); }, -1, kReadFile},
        {"RLE8 declares 40000 x 10000",
         [] {
             // Four bytes of stream stand for 400 million pixels: three are set, then the end code
             // comes. Run-length data need not cover the image, so the short file is still valid.
             BmpFields s = rle(8, bytes({3, 1, 0, 1}));
             s.width = 40000;
             s.height = 10000;
             return file_of(s);
         },
         0, kOK},
    };
}

class MalformedFiles : public ::testing::TestWithParam<Case> {};

// A read that does not end kills the test process (SIGALRM) long before the
// suite's own timeout would.
struct HangGuard {
    // The destructor cancels the alarm, also when an ASSERT leaves the test early; otherwise it
    // would go off in a later case.
    HangGuard() { alarm(kHangSeconds); }
    ~HangGuard() { alarm(0); }
    static const unsigned kHangSeconds = 60;
};

TEST_P(MalformedFiles, GiveTheirResultAndKey) {
    const Case& c = GetParam();
    HangGuard guard;
    ozu_test::TempDir dir;
    std::string path = dir.file("case.bmp");
    ozu_test::write_file(path, c.file());

    {
        // Both captures end with this block, before the script run below starts a capture of its
        // own.
        ozu_test::StderrCapture quiet;
        ozu_test::LogCapture log(log4cplus::ERROR_LOG_LEVEL);
        BitmapBuffer* buffer = nullptr;
        int rc = read_BMP_file(const_cast<char*>(path.c_str()), &buffer, nullptr);
        EXPECT_EQ(rc, c.result);
        auto texts = log.texts();
        if (c.key[0] == '\0') {
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(texts.empty()) << texts.front();
        } else {
            // This must be an ASSERT, since the next check reads the first element.
            ASSERT_FALSE(texts.empty());
            // The 6 is the length of "Error:". Only this prefix and the key are compared, so the
            // message may go on with details.
            EXPECT_EQ(texts.front().compare(0, 6 + std::strlen(c.key), std::string("Error:") + c.key), 0)
                << texts.front();
        }
        // A failed read may still hand back a buffer, and its rows must be unlocked too.
        if (buffer != nullptr) {
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
        // Success must come with a buffer. After a failure both sides are false, whatever the
        // pointer holds.
        EXPECT_EQ(rc == 0, buffer != nullptr && rc == 0);
        delete buffer;
    }

    ozu_test::LuaFixture lua;
    ozu_test::StderrCapture quiet;
    lua_pushstring(lua.L(), path.c_str());
    lua_setglobal(lua.L(), "path");
    // The same file through the script function, which tells only image or no image; n turns that
    // into 1 or 0 for the C side.
    EXPECT_EQ(lua.run("result = FromBMP(path) n = result and 1 or 0"), "");
    lua_getglobal(lua.L(), "n");
    EXPECT_EQ(lua_tointeger(lua.L(), -1), c.result == 0 ? 1 : 0);
    lua_pop(lua.L(), 1);
    // Lines containing ":%" are dropped, so that exactly one closing line must remain, whatever
    // the number of those.
    std::vector<std::string> lines;
    for (const auto& l : lua.status_lines())
        if (l.find(":%") == std::string::npos) lines.push_back(l);
    EXPECT_EQ(lines, std::vector<std::string>{c.result == 0 ? "FromBMP:OK" : "FromBMP:FAIL"});
}

// Test names may hold only letters, digits and underscores, and must be unique. "width 1" becomes
// width_1 and "width -1" becomes width__1; a new case must still differ after this replacement.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (const char* p = info.param.name; *p; ++p)
        out.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedFiles, ::testing::ValuesIn(cases()), case_name);

}  // namespace
