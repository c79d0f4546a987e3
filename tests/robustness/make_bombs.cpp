// Writes the embedded-stream bombs of the robustness run into OUTDIR: BMP
// files of a few hundred bytes to a few hundred KiB whose PNG or JPEG
// stream declares a huge image, or makes the decoder walk it many times.
//   ozu-make-bombs OUTDIR
#include "bmp_builder.h"
#include "stream_builder.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string wrap(const std::string& stream, uint32_t compression, unsigned width, unsigned height) {
    ozu_test::BmpFields b;
    b.width = static_cast<int32_t>(width);
    b.height = static_cast<int32_t>(height);
    b.bpp = 0;
    b.compression = compression;
    b.pixels = stream;
    return ozu_test::build_bmp(b);
}

// A grey JPEG encoded from 16 x 16 samples, then declared width x height.
std::string jpeg_bomb(unsigned width, unsigned height, bool progressive, bool arithmetic, int scans,
                      int components = 1) {
    ozu_test::JpegFields f;
    f.width = 16;
    f.height = 16;
    f.components = components;
    f.progressive = progressive;
    f.arithmetic = arithmetic;
    f.scans = scans;
    f.declared_width = width;
    f.declared_height = height;
    f.samples.assign(16 * 16 * static_cast<std::size_t>(components), '\x40');
    return wrap(ozu_test::jpeg_stream(f), 4, width, height);
}

// An 8-bit RGB PNG of width x height zero pixels, interlaced or not: one
// zlib stream of the filtered rows, compressed as far as deflate goes.
std::string png_bomb(unsigned width, unsigned height, bool interlaced) {
    std::string header(13, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<char>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = 2;
    header[12] = interlaced ? 1 : 0;
    z_stream z = {};
    deflateInit(&z, 9);
    std::string out;
    const std::string rows(static_cast<std::size_t>(width) * 3 + 1, '\0');
    // Interlaced passes hold the same bytes in all, filter bytes included,
    // give or take a few rows.
    const uint64_t total = static_cast<uint64_t>(rows.size() + 2) * height;
    char buf[1 << 16];
    for (uint64_t done = 0; done <= total;) {
        const bool last = done == total;
        const std::size_t n =
            last ? 0 : static_cast<std::size_t>(total - done < rows.size() ? total - done : rows.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (last) break;
        done += n;
    }
    deflateEnd(&z);
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    std::string png = signature + ozu_test::png_chunk("IHDR", header) + ozu_test::png_chunk("IDAT", out) +
                      ozu_test::png_chunk("IEND", "");
    return wrap(png, 5, width, height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        std::string bytes;
    } bombs[] = {
        {"jpeg-progressive-grey-40000x10000.bmp", jpeg_bomb(40000, 10000, true, false, 0)},
        {"jpeg-progressive-colour-40000x10000.bmp", jpeg_bomb(40000, 10000, true, false, 0, 3)},
        {"jpeg-arith-704-scans-40000x10000.bmp", jpeg_bomb(40000, 10000, true, true, 704)},
        {"jpeg-arith-704-scans-16000x10000.bmp", jpeg_bomb(16000, 10000, true, true, 704)},
        {"jpeg-arith-704-scans-6000x6000.bmp", jpeg_bomb(6000, 6000, true, true, 704)},
        {"jpeg-arith-baseline-40000x10000.bmp", jpeg_bomb(40000, 10000, false, true, 0)},
        {"png-40000x10000.bmp", png_bomb(40000, 10000, false)},
        {"png-interlaced-40000x10000.bmp", png_bomb(40000, 10000, true)},
    };
    for (const auto& b : bombs) {
        std::ofstream out(std::string(argv[1]) + "/" + b.name, std::ios::binary);
        out.write(b.bytes.data(), static_cast<std::streamsize>(b.bytes.size()));
        if (!out) return 1;
        std::printf("%-44s %10zu bytes\n", b.name, b.bytes.size());
    }
    return 0;
}
