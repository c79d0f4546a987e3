// Files whose pixel data is a whole PNG (compression 5) or JPEG (compression
// 4) stream: streams made in code and streams made by Pillow, each compared
// with an independent decoding of the same stream; size checks, corrupt
// streams, header kinds, progress and cancellation.
#include "jpeg_stream.h"
#include "png_stream.h"
#include "program_run.h"
#include "read_rows.h"
#include "reader_test_util.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace ozu_test {
namespace {

const uint32_t kJpeg = 4;
const uint32_t kPng = 5;
const uint32_t kWindowsHeaders[] = {kInfoHeader, kV2Header, kV3Header, kV4Header, kV5Header};

// The stream as the pixel data of a file of the given size and header kind.
BmpFields wrapped(const std::string& stream, uint32_t compression, int32_t width, int32_t height,
                  uint32_t header_size = kInfoHeader) {
    BmpFields s;
    s.header_size = header_size;
    s.width = width;
    s.height = height;
    s.bpp = 0;  // implied by the stream
    s.compression = compression;
    s.pixels = stream;
    return s;
}

std::string key_line(const std::string& key) { return "Error:" + key + "\n"; }
std::string read_error(const ReadResult& r) { return "Error:##err_read_file## \"" + r.path + "\"\n"; }

TEST(EmbeddedImage, StreamsMadeInCode) {
    const unsigned kW = 29, kH = 13;
    const std::string sharp = pattern_rgb(kW, kH);
    const std::string smooth = smooth_rgb(kW, kH);
    const struct {
        const char* name;
        std::string stream;
        uint32_t compression;
        bool exact;
    } cases[] = {
        {"png", png_rgb_stream(kW, kH), kPng, true},
        {"interlaced png", png_rgb_stream(kW, kH, true), kPng, true},
        {"jpeg", jpeg_rgb_stream(kW, kH), kJpeg, false},
        {"progressive jpeg", jpeg_rgb_stream(kW, kH, true), kJpeg, false},
    };
    for (const auto& c : cases) {
        for (uint32_t header : kWindowsHeaders) {
            for (int sign : {1, -1}) {
                SCOPED_TRACE(std::string(c.name) + ", header " + std::to_string(header) + ", height sign " +
                             std::to_string(sign));
                ReadResult r = read_bmp_bytes(build_bmp(wrapped(c.stream, c.compression, kW, sign * int(kH), header)));
                ASSERT_EQ(r.code, 0) << r.errors;
                EXPECT_EQ(r.errors, "");
                ASSERT_NE(r.image, nullptr);
                EXPECT_EQ(r.image->Format(), IF_RGB);
                EXPECT_EQ(r.image->Width(), kW);
                EXPECT_EQ(r.image->Height(), kH);
                EXPECT_EQ(r.image->NumberOfColors(), 0);
                // Stream rows top first, whatever the sign of the height.
                const std::string got = all_bytes(*r.image);
                if (c.exact) {
                    EXPECT_EQ(got, sharp);
                } else {
                    const std::string& want = smooth;
                    ASSERT_EQ(got.size(), want.size());
                    int worst = 0;
                    for (std::size_t i = 0; i < got.size(); ++i)
                        worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))));
                    EXPECT_LE(worst, 12) << "lossy, but the same picture";
                }
            }
        }
    }
}

TEST(EmbeddedImage, PngKindsMadeInCode) {
    // Every colour type and depth to 8-bit RGB: grey replicated, low depths
    // scaled (x 255, 85, 17), 16 bits cut to the high byte, alpha dropped.
    const struct {
        const char* name;
        int type, depth;
        std::vector<uint16_t> samples;  // 2 x 1 pixels
        std::vector<uint32_t> palette;
        std::string extra;
        std::string want;
    } cases[] = {
        {"grey 1", 0, 1, {1, 0}, {}, "", bytes({255, 255, 255, 0, 0, 0})},
        {"grey 2", 0, 2, {2, 3}, {}, "", bytes({170, 170, 170, 255, 255, 255})},
        {"grey 4", 0, 4, {1, 14}, {}, "", bytes({17, 17, 17, 238, 238, 238})},
        {"grey 8", 0, 8, {7, 200}, {}, "", bytes({7, 7, 7, 200, 200, 200})},
        {"grey 16", 0, 16, {0x12FF, 0xFF00}, {}, "", bytes({0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF})},
        {"grey + alpha", 4, 8, {9, 0, 250, 128}, {}, "", bytes({9, 9, 9, 250, 250, 250})},
        {"RGB 16", 2, 16, {0x0102, 0x0304, 0x05FF, 0xFFFF, 0, 0x80FF}, {}, "", bytes({1, 3, 5, 255, 0, 0x80})},
        {"RGBA 8", 6, 8, {1, 2, 3, 0, 4, 5, 6, 255}, {}, "", bytes({1, 2, 3, 4, 5, 6})},
        {"palette 2 bits",
         3,
         2,
         {3, 1},
         {0x000000, 0x102030, 0x405060, 0xA0B0C0},
         "",
         bytes({0xA0, 0xB0, 0xC0, 0x10, 0x20, 0x30})},
        {"palette with transparency",
         3,
         8,
         {1, 0},
         {0x112233, 0x445566},
         png_chunk("tRNS", std::string(2, '\0')),
         bytes({0x44, 0x55, 0x66, 0x11, 0x22, 0x33})},
        {"gamma chunk ignored",
         2,
         8,
         {10, 20, 30, 40, 50, 60},
         {},
         png_chunk("gAMA", bytes({0, 1, 0x86, 0xA0})),
         bytes({10, 20, 30, 40, 50, 60})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 8 x 8 files repeat the two pixels (the smallest size every reader
        // version takes).
        PngFields f;
        f.colour_type = c.type;
        f.depth = c.depth;
        f.palette = c.palette;
        f.extra_chunks = c.extra;
        for (unsigned i = 0; i < 32; ++i) f.samples.insert(f.samples.end(), c.samples.begin(), c.samples.end());
        for (bool interlaced : {false, true}) {
            f.interlaced = interlaced;
            ReadResult r = read_bmp_bytes(build_bmp(wrapped(png_stream(f), kPng, 8, 8)));
            ASSERT_EQ(r.code, 0) << r.errors;
            std::string want;
            for (int i = 0; i < 32; ++i) want += c.want;
            EXPECT_EQ(all_bytes(*r.image), want) << (interlaced ? "interlaced" : "");
        }
    }
}

TEST(EmbeddedImage, GreyJpegIsReplicated) {
    JpegFields f;
    f.components = 1;
    f.samples = std::string(64, '\x80');
    ReadResult r = read_bmp_bytes(build_bmp(wrapped(jpeg_stream(f), kJpeg, 8, 8)));
    ASSERT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(all_bytes(*r.image), std::string(64 * 3, '\x80'));
}

TEST(EmbeddedImage, CmykIsConvertedAsAdobeStoresIt) {
    // Inverted samples (255 = no ink): each channel times black, / 255 rounded.
    const unsigned char cmyk[] = {255, 255, 255, 255, 0, 0, 0, 255, 255, 128, 0, 255, 200, 100, 50, 128};
    unsigned char rgb[12];
    ozu::cmyk_to_rgb(cmyk, rgb, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rgb), 12), bytes({255, 255, 255, 0, 0, 0, 255, 128, 0, 100, 50, 25}));
}

TEST(EmbeddedImage, Refusals) {
    const std::string png = png_rgb_stream(9, 8);
    const std::string jpeg = jpeg_rgb_stream(9, 8);
    std::string bad_crc = png;
    bad_crc[bad_crc.size() - 20] ^= 0x5A;  // inside the image data
    // Entropy-coded data with a marker in its midst.
    std::string bad_data = jpeg;
    const std::size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    bad_data.replace(scan + 16, 2, "\xFF\xD0");
    // Indices past a palette of three colours, in the last row, plain and
    // interlaced: the format forbids them (libpng's own check calls it an
    // error; Pillow shows grey, ImageMagick complains and shows colour 0).
    auto past_palette = [](bool interlaced) {
        PngFields f;
        f.width = 9;
        f.height = 8;
        f.colour_type = 3;
        f.depth = 4;
        f.interlaced = interlaced;
        f.palette = {0x102030, 0x405060, 0x708090};
        for (unsigned i = 0; i < 9 * 8; ++i) f.samples.push_back(i == 9 * 8 - 2 ? 3 : i % 3);
        return png_stream(f);
    };
    const std::string kUnsupported = key_line("##err_unsupported_bmp_file##");
    const struct {
        const char* name;
        BmpFields fields;
        const char* key;     // null: the read error with the path
        bool buffer;         // whether a buffer was made before the refusal
        const char* reason;  // the rule that refused the file, as the log names it
    } cases[] = {
        {"png wider than the header", wrapped(png, kPng, 8, 8), "##err_unsupported_bmp_file##", false,
         "kStreamSizeMismatch"},
        {"png narrower than the header", wrapped(png, kPng, 10, 8), "##err_unsupported_bmp_file##", false,
         "kStreamSizeMismatch"},
        {"png lower than the header", wrapped(png, kPng, 9, -9), "##err_unsupported_bmp_file##", false,
         "kStreamSizeMismatch"},
        {"jpeg of another size", wrapped(jpeg, kJpeg, 8, 9), "##err_unsupported_bmp_file##", false,
         "kStreamSizeMismatch"},
        {"png cut inside its header", wrapped(png.substr(0, 20), kPng, 9, 8), nullptr, false, "kStreamUnreadable"},
        {"png cut inside its data", wrapped(png.substr(0, png.size() - 40), kPng, 9, 8), nullptr, true,
         "kStreamUnreadable"},
        {"png with a bad CRC", wrapped(bad_crc, kPng, 9, 8), nullptr, true, "kStreamUnreadable"},
        {"png index past its palette", wrapped(past_palette(false), kPng, 9, 8), nullptr, true, "kStreamUnreadable"},
        {"interlaced png index past its palette", wrapped(past_palette(true), kPng, 9, 8), nullptr, true,
         "kStreamUnreadable"},
        {"jpeg cut inside its data", wrapped(jpeg.substr(0, jpeg.size() - 12), kJpeg, 9, 8), nullptr, true,
         "kStreamUnreadable"},
        {"jpeg cut inside its tables", wrapped(jpeg.substr(0, jpeg.size() / 2), kJpeg, 9, 8), nullptr, false,
         "kStreamUnreadable"},
        {"jpeg with its data overwritten", wrapped(bad_data, kJpeg, 9, 8), nullptr, true, "kStreamUnreadable"},
        {"jpeg as png", wrapped(jpeg, kPng, 9, 8), nullptr, false, "kStreamUnreadable"},
        {"png as jpeg", wrapped(png, kJpeg, 9, 8), nullptr, false, "kStreamUnreadable"},
        {"no stream", wrapped("", kPng, 9, 8), nullptr, false, "kStreamUnreadable"},
        {"OS/2 header of 64 bytes with compression 5", wrapped(png, kPng, 9, 8, 64), "##err_unsupported_bmp_file##",
         false, "kOs2Stream"},
        {"header of 48 bytes", wrapped(jpeg, kJpeg, 9, 8, 48), "##err_unsupported_bmp_file##", false, "kRle24Depth"},
        {"header of 100 bytes", wrapped(png, kPng, 9, 8, 100), "##err_unsupported_bmp_file##", false,
         "kStreamHeaderSize"},
        {"too large before anything else", wrapped(png, kPng, 40001, 8), "##err_image_too_large##", false,
         "kWidthTooLarge"},
        {"too small", wrapped(png, kPng, 0, 8), "##err_image_too_small##", false, "kWidthTooSmall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(log4cplus::INFO_LOG_LEVEL);
        ReadResult r = read_bmp_bytes(build_bmp(c.fields));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.errors, c.key != nullptr ? key_line(c.key) : read_error(r));
        const std::string logged =
            std::string(c.key != nullptr ? c.key : "##err_read_file##") + " \"" + c.reason + "\"";
        const std::vector<std::string> texts = log.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), logged), texts.end())
            << (texts.empty() ? std::string("nothing logged") : texts.front());
        EXPECT_EQ(r.image != nullptr, c.buffer);
    }
    // The pixel-data offset past the end of the file.
    BmpFields past = wrapped(png, kPng, 9, 8);
    past.offset = 4096;
    ReadResult r = read_bmp_bytes(build_bmp(past));
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.errors, read_error(r));
}

TEST(EmbeddedImage, StreamAtTheOffsetOrBehindTheHeader) {
    const std::string png = png_rgb_stream(9, 8);
    BmpFields gap = wrapped(png, kPng, 9, 8);
    gap.gap = "garbage before the stream";
    ReadResult r = read_bmp_bytes(build_bmp(gap));
    ASSERT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(all_bytes(*r.image), pattern_rgb(9, 8));

    BmpFields zero = wrapped(png, kPng, 9, 8, kV5Header);
    zero.offset = 0;
    r = read_bmp_bytes(build_bmp(zero));
    ASSERT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(all_bytes(*r.image), pattern_rgb(9, 8));
}

TEST(EmbeddedImage, ProgressAndCancellation) {
    LuaFixture lua;
    const struct {
        const char* name;
        std::string stream;
        uint32_t compression;
        std::vector<std::string> lines;
    } cases[] = {
        // 100 rows: 10, 20, ... 90, as for any read.
        {"png", png_rgb_stream(8, 100), kPng, {}},
        {"jpeg", jpeg_rgb_stream(8, 100), kJpeg, {}},
        {"progressive jpeg", jpeg_rgb_stream(8, 100, true), kJpeg, {}},
        // Seven passes over the rows count as 700 rows.
        {"interlaced png", png_rgb_stream(8, 100, true), kPng, {}},
    };
    std::vector<std::string> want;
    for (int p = 10; p <= 90; p += 10) want.push_back("FromBMP:%" + std::to_string(p));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = build_bmp(wrapped(c.stream, c.compression, 8, 100));
        forget_last_progress(lua.L());
        lua.clear_status_lines();
        {
            progress_callback record(lua.L(), "FromBMP");
            ReadResult r = read_bmp_bytes(file, &record);
            EXPECT_EQ(r.code, 0) << r.errors;
        }
        EXPECT_EQ(lua.status_lines(), want);

        CancelScope scope;
        scope.request();
        progress_callback record(lua.L(), "FromBMP");
        ReadResult r = read_bmp_bytes(file, &record);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.errors, "");
        ASSERT_NE(r.image, nullptr);
        EXPECT_FALSE(scope.pending());
        // Stopped at the first report: the last rows stay as created.
        EXPECT_EQ(row_bytes(*r.image, 99), std::string(24, '\0'));
    }
}

// A grey progressive JPEG of `scans` scans (see JpegFields::scans).
std::string long_progressive(unsigned side, int scans, bool arithmetic = false) {
    JpegFields f;
    f.width = side;
    f.height = side;
    f.components = 1;
    f.scans = scans;
    f.arithmetic = arithmetic;
    for (unsigned i = 0; i < side * side; ++i) f.samples.push_back(static_cast<char>(i * 7 + i / side));
    return jpeg_stream(f);
}

// Streams of a few hundred bytes (a few KiB for 704 scans) that declare
// 40000 x 10000 pixels: a multi-scan stream would make libjpeg keep every
// coefficient on top of the 1.2 GB image. Refused from the header, before
// the image is made.
TEST(EmbeddedImage, StreamsThatWouldOutgrowTheImageAreRefusedFirst) {
    auto declared = [](JpegFields f) {
        f.declared_width = 40000;
        f.declared_height = 10000;
        for (unsigned i = 0; i < f.width * f.height * f.components; ++i) f.samples.push_back(static_cast<char>(i));
        return jpeg_stream(f);
    };
    JpegFields grey;
    grey.components = 1;
    grey.progressive = true;
    JpegFields colour = grey;
    colour.components = 3;
    JpegFields arithmetic = grey;
    arithmetic.arithmetic = true;
    arithmetic.scans = 704;
    JpegFields cmyk = grey;
    cmyk.components = 4;
    const struct {
        const char* name;
        std::string stream;
    } cases[] = {
        {"grey, 6 scans", declared(grey)},
        {"colour, 10 scans", declared(colour)},
        {"CMYK, 18 scans", declared(cmyk)},
        {"grey, arithmetic, 704 scans", declared(arithmetic)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = read_bmp_bytes(build_bmp(wrapped(c.stream, kJpeg, 40000, 10000)));
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.errors, key_line("##err_image_too_large##"));
        EXPECT_EQ(r.image, nullptr);
    }
}

using ozu::JpegReader;
using ozu::PngReader;
using ozu::StreamFailure;
using ozu::StreamLimits;

// The reader on a stream in memory, with limits of the test's choosing;
// rows of up to 64 pixels.
template <class Reader>
StreamFailure decode_with(const std::string& stream, const StreamLimits& limits, uint64_t image_bytes) {
    FILE* f = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
    if (f == nullptr) return StreamFailure::kDamaged;
    StreamFailure result = StreamFailure::kNone;
    {
        Reader reader(f, limits);
        std::string row(64 * 3, '\0');
        if (!reader.open() || !reader.limit_memory(image_bytes) || !reader.start(nullptr)) {
            result = reader.failure();
        } else {
            for (unsigned pass = 0; pass < reader.passes() && result == StreamFailure::kNone; ++pass)
                for (unsigned y = 0; y < reader.height() && result == StreamFailure::kNone; ++y)
                    if (!reader.next_row(reinterpret_cast<unsigned char*>(&row[0]))) result = reader.failure();
        }
    }
    std::fclose(f);
    return result;
}

TEST(EmbeddedImage, DecoderBounds) {
    const std::string scans704 = long_progressive(64, 704);
    const uint64_t image = 64 * 64 * 3;
    StreamLimits plenty;
    EXPECT_EQ(decode_with<JpegReader>(scans704, plenty, image), StreamFailure::kNone);
    StreamLimits few_scans;
    few_scans.scans = 700;
    EXPECT_EQ(decode_with<JpegReader>(scans704, few_scans, image), StreamFailure::kTooLarge);
    StreamLimits little_work;
    little_work.scan_pixels = 100 * 64 * 64;
    EXPECT_EQ(decode_with<JpegReader>(scans704, little_work, image), StreamFailure::kTooLarge);
    EXPECT_EQ(decode_with<JpegReader>(long_progressive(64, 100), little_work, image), StreamFailure::kNone);

    // Memory: the coefficients (64 blocks of 128 bytes) against the limit,
    // and libjpeg's own memory error for what the estimate leaves out.
    StreamLimits tight;
    tight.memory_floor = 0;
    tight.memory_per_image_byte = 0;
    tight.memory_cap = 8191;
    EXPECT_EQ(decode_with<JpegReader>(scans704, tight, image), StreamFailure::kTooLarge);
    tight.memory_cap = 8192;
    EXPECT_EQ(decode_with<JpegReader>(scans704, tight, image), StreamFailure::kTooLarge);
    tight.memory_cap = 4096;
    EXPECT_EQ(decode_with<PngReader>(png_rgb_stream(64, 64, true), tight, image), StreamFailure::kTooLarge);
    EXPECT_EQ(decode_with<PngReader>(png_rgb_stream(64, 64, true), plenty, image), StreamFailure::kNone);
}

int request_cancel(lua_State*) {
    set_cancel_request(true);
    return 0;
}

// A long multi-scan stream is taken in before its first row: progress and
// polls go on all through it, so a request made at the first line stops it
// there, not after the last scan.
TEST(EmbeddedImage, CancelledWhileTakingInScans) {
    LuaFixture lua;
    forget_last_progress(lua.L());  // before CallBack asks to stop on every report
    lua_register(lua.L(), "request_cancel", request_cancel);
    ASSERT_EQ(lua.run("local record = CallBack\n"
                      "CallBack = function(line) if line:find('%%') then request_cancel() end return record(line) end"),
              "");
    TempDir dir;
    const std::string path = dir.file("scans.bmp");
    write_file(path, build_bmp(wrapped(long_progressive(512, 704, true), kJpeg, 512, 512)));
    CancelScope scope;
    lua.clear_status_lines();
    ASSERT_EQ(lua.run("image = FromBMP('" + path + "')"), "");
    EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"FromBMP:%10", "FromBMP:FALSE"}));
    EXPECT_FALSE(scope.pending());
}

TEST(EmbeddedImage, IsBmpTakesEveryWindowsHeader) {
    TempDir dir;
    const std::string path = dir.file("embedded.bmp");
    for (uint32_t header : kWindowsHeaders) {
        for (uint32_t compression : {kJpeg, kPng}) {
            SCOPED_TRACE(std::to_string(header) + ", compression " + std::to_string(compression));
            const std::string stream = compression == kPng ? png_rgb_stream(9, 8) : jpeg_rgb_stream(9, 8);
            write_file(path, build_bmp(wrapped(stream, compression, 9, 8, header)));
            EXPECT_TRUE(is_BMP_file(const_cast<char*>(path.c_str())));
        }
    }
}

// ----------------------------------------------------------------------------
// Streams made by Pillow, compared with Pillow's own decoding of them.

// Runs the stream script into a folder; false when it cannot run (no Python,
// no Pillow).
bool make_pillow_streams(const std::string& dir, std::string* why) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) {
        *why = "no /usr/bin/python3";
        return false;
    }
    ProgramRun run = run_program({python, OZU_EMBEDDED_STREAMS_SCRIPT, dir}, {"", Output::merged});
    if (run.status != 0) {
        *why = "the stream script failed (is Pillow installed?): " + run.out;
        return false;
    }
    return true;
}

TEST(EmbeddedImage, StreamsMadeByPillowMatchPillow) {
    TempDir dir;
    std::string why;
    if (!make_pillow_streams(dir.path(), &why)) GTEST_SKIP() << why;
    std::istringstream cases(read_file(dir.file("cases.txt")));
    std::string name, kind;
    unsigned width = 0, height = 0, count = 0;
    while (cases >> name >> kind >> width >> height) {
        ++count;
        const std::string stream = read_file(dir.file(name + ".stream"));
        const std::string want = read_file(dir.file(name + ".rgb"));
        for (uint32_t header : {kInfoHeader, kV5Header}) {
            SCOPED_TRACE(name + ", header " + std::to_string(header));
            const uint32_t compression = kind == "png" ? kPng : kJpeg;
            ReadResult r = read_bmp_bytes(build_bmp(wrapped(stream, compression, int(width), int(height), header)));
            ASSERT_EQ(r.code, 0) << r.errors;
            EXPECT_EQ(r.errors, "");
            // The same libjpeg as Pillow's: JPEG matches exactly too.
            EXPECT_TRUE(all_bytes(*r.image) == want);
        }
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace ozu_test
