// Writes the seed corpus of the embedded-stream target: small PNG and JPEG
// streams of every kind the reader converts, under every Windows header
// kind, plus size mismatches, cut streams and refused header kinds.
//   ozu-fuzz-embedded-seeds OUTDIR
#include "bmp_builder.h"
#include "stream_builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using ozu_test::BmpFields;

namespace {

// width and height go into the bitmap's header, so they must repeat the size coded in bytes.
struct Stream {
    std::string name;
    std::string bytes;
    uint32_t compression;  // 4 JPEG, 5 PNG
    unsigned width, height;
};

std::string png_kind(int type, int depth, bool interlaced, const std::string& extra = "") {
    ozu_test::PngFields f;
    f.width = 11;
    f.height = 9;
    f.colour_type = type;
    f.depth = depth;
    f.interlaced = interlaced;
    f.extra_chunks = extra;
    // Samples per pixel by PNG colour type: 2 is RGB, 4 grey with alpha, 6 RGB with alpha; grey
    // (0) and palette (3) have one.
    const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    // The largest sample of the depth. At depth 4 it is 15 and the samples start 5, 10, 15, 4: the
    // modulo keeps them in range, which for a palette image also keeps the indexes inside the top
    // + 1 entries made below.
    const unsigned top = (1u << depth) - 1;
    for (unsigned i = 0; i < f.width * f.height * channels; ++i) f.samples.push_back((i * 37 + 5) % (top + 1));
    if (type == 3)
        for (unsigned c = 0; c <= top; ++c) f.palette.push_back(c * 0x010307);
    return ozu_test::png_stream(f);
}

std::string jpeg_kind(int components, bool progressive, bool arithmetic = false, int scans = 0) {
    ozu_test::JpegFields f;
    f.width = 11;
    f.height = 9;
    f.components = components;
    f.progressive = progressive;
    f.arithmetic = arithmetic;
    f.scans = scans;
    f.quality = 50;
    // The cast keeps the low byte, so sample 20 (20 x 13 = 260) is stored as 4.
    for (unsigned i = 0; i < f.width * f.height * components; ++i) f.samples.push_back(static_cast<char>(i * 13));
    return ozu_test::jpeg_stream(f);
}

std::vector<Stream> streams() {
    // The 11 and 9 repeat the size fixed in png_kind and jpeg_kind; changing it in one place alone
    // would turn the seeds into size mismatches. The gAMA data needs its explicit length because
    // it begins with a zero byte.
    return {
        {"png-rgb", png_kind(2, 8, false), 5, 11, 9},
        {"png-rgb-interlaced", png_kind(2, 8, true), 5, 11, 9},
        {"png-grey1", png_kind(0, 1, false), 5, 11, 9},
        {"png-grey16-interlaced", png_kind(0, 16, true), 5, 11, 9},
        {"png-palette4-trns", png_kind(3, 4, false, ozu_test::png_chunk("tRNS", "\x10\x20")), 5, 11, 9},
        {"png-grey-alpha", png_kind(4, 8, false), 5, 11, 9},
        {"png-rgba16", png_kind(6, 16, false, ozu_test::png_chunk("gAMA", std::string("\0\1\x86\xA0", 4))), 5, 11, 9},
        {"jpeg-rgb", jpeg_kind(3, false), 4, 11, 9},
        {"jpeg-progressive", jpeg_kind(3, true), 4, 11, 9},
        {"jpeg-grey", jpeg_kind(1, false), 4, 11, 9},
        {"jpeg-cmyk", jpeg_kind(4, false), 4, 11, 9},
        {"jpeg-grey-progressive", jpeg_kind(1, true), 4, 11, 9},
        {"jpeg-cmyk-progressive", jpeg_kind(4, true), 4, 11, 9},
        {"jpeg-arithmetic", jpeg_kind(3, false, true), 4, 11, 9},
        {"jpeg-arithmetic-progressive", jpeg_kind(3, true, true), 4, 11, 9},
        {"jpeg-grey-40-scans", jpeg_kind(1, false, true, 40), 4, 11, 9},
        {"png-grey2", png_kind(0, 2, false), 5, 11, 9},
        {"png-grey4-interlaced", png_kind(0, 4, true), 5, 11, 9},
        {"png-palette1", png_kind(3, 1, false), 5, 11, 9},
        {"png-palette8-interlaced", png_kind(3, 8, true), 5, 11, 9},
        {"png-rgb16", png_kind(2, 16, false), 5, 11, 9},
        {"png-grey-alpha16-interlaced", png_kind(4, 16, true), 5, 11, 9},
        {"png-rgba8-interlaced", png_kind(6, 8, true), 5, 11, 9},
    };
}

BmpFields wrap(const Stream& s, uint32_t header, int sign) {
    BmpFields b;
    b.header_size = header;
    b.width = static_cast<int32_t>(s.width);
    // A negative height marks rows stored from the top down.
    b.height = sign * static_cast<int32_t>(s.height);
    // Over an embedded stream the header's depth is 0, since the PNG or JPEG carries its own.
    b.bpp = 0;
    b.compression = s.compression;
    b.pixels = s.bytes;
    return b;
}

bool write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::ofstream out(dir / (name + ".bmp"), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Once ok is false the short circuit skips the remaining writes, so a failed folder or file
    // leads to the error exit below.
    bool ok = !ec;
    for (const Stream& s : streams()) {
        for (uint32_t header : {40u, 52u, 56u, 108u, 124u})
            ok = ok && write(dir, s.name + "-" + std::to_string(header), ozu_test::build_bmp(wrap(s, header, 1)));
        ok = ok && write(dir, s.name + "-topdown", ozu_test::build_bmp(wrap(s, 40, -1)));
        // The header declares 12 x 9 over a stream of 11 x 9.
        BmpFields wide = wrap(s, 40, 1);
        wide.width += 1;
        ok = ok && write(dir, s.name + "-size-mismatch", ozu_test::build_bmp(wide));
        BmpFields cut = wrap(s, 40, 1);
        // Keeps the first two thirds, rounded down: 100 bytes become 66.
        cut.pixels.resize(cut.pixels.size() * 2 / 3);
        ok = ok && write(dir, s.name + "-cut", ozu_test::build_bmp(cut));
        // 64 is the OS/2 2.x header size, under which compression 4 means RLE24, so the stream
        // must not be taken as embedded; the embedded target's own check leaves this size out of
        // its Windows kinds too.
        ok = ok && write(dir, s.name + "-os2-header", ozu_test::build_bmp(wrap(s, 64, 1)));
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
