/*
 * Builds PNG and JPEG streams in memory from structs of fields. For a PNG, pack lays samples out
 * at the depth, scanlines joins the rows, deflate compresses them and png_chunk frames the result,
 * while png_stream sets the order of the chunks. A JPEG is encoded by libjpeg, optionally with a
 * long scan script, and its frame header may be rewritten afterwards to declare another size.
 */
#include "stream_builder.h"

#include <zlib.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace ozu_test {

namespace {

void put32be(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Samples per pixel by PNG colour type: 2 is RGB, 4 is grey with alpha, 6 is RGBA; grey and
// palette images have one.
int channels_of(int colour_type) {
    switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Samples of one row's pixels (those at x0, x0 + dx, ...) packed at the depth.
std::string pack(const PngFields& f, unsigned y, unsigned x0, unsigned dx) {
    const int channels = channels_of(f.colour_type);
    std::string out;
    unsigned acc = 0, bits = 0;
    for (unsigned x = x0; x < f.width; x += dx) {
        for (int c = 0; c < channels; ++c) {
            // Samples lie row by row with channels interleaved: at width 10 with 3 channels, pixel
            // x 2, y 1 starts at (1 * 10 + 2) * 3 = 36.
            unsigned s = f.samples[(static_cast<std::size_t>(y) * f.width + x) * channels + c];
            if (f.depth == 16) {
                out.push_back(static_cast<char>(s >> 8));
                out.push_back(static_cast<char>(s & 0xFF));
                continue;
            }
            // Earlier samples take the higher bits: at depth 2, the samples 1, 2, 3, 0 make the
            // byte 0x6C. The depth must divide 8, or bits would step over the test for a full
            // byte.
            acc = acc << f.depth | (s & ((1u << f.depth) - 1));
            bits += f.depth;
            if (bits == 8) {
                out.push_back(static_cast<char>(acc));
                acc = bits = 0;
            }
        }
    }
    // A row ends on a whole byte: three 1-bit samples 1, 0, 1 leave acc at 5, which is shifted by
    // 5 to 0xA0.
    if (bits != 0) out.push_back(static_cast<char>(acc << (8 - bits)));
    return out;
}

// Filter-type-0 scanlines, pass after pass when interlaced (Adam7).
std::string scanlines(const PngFields& f) {
    struct Pass {
        unsigned x0, y0, dx, dy;
    };
    const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const Pass whole[] = {{0, 0, 1, 1}};
    const Pass* passes = f.interlaced ? adam7 : whole;
    const int count = f.interlaced ? 7 : 1;
    std::string raw;
    for (int p = 0; p < count; ++p) {
        // A pass without columns has no scanlines, so it must not leave filter bytes either: at
        // width 1, the passes starting at x 4, 2 and 1 drop out.
        if (passes[p].x0 >= f.width) continue;
        for (unsigned y = passes[p].y0; y < f.height; y += passes[p].dy) {
            raw.push_back('\0');
            raw += pack(f, y, passes[p].x0, passes[p].dx);
        }
    }
    return raw;
}

std::string deflate(const std::string& raw) {
    // This is the worst case; compress then sets size to the bytes it used, and the string is cut
    // to that.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    out.resize(size);
    return out;
}

}  // namespace

std::string pattern_rgb(unsigned width, unsigned height) {
    std::string out;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Values wrap at 256: at x 40, y 0 this byte is 280 & 0xFF = 24.
            out.push_back(static_cast<char>((x * 7 + y * 3) & 0xFF));
            out.push_back(static_cast<char>((x * y * 5) & 0xFF));
            out.push_back(static_cast<char>((x * 40 + y * 90 + (x ^ y)) & 0xFF));
        }
    return out;
}

std::string smooth_rgb(unsigned width, unsigned height) {
    std::string out;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Rises from 0 to 255 across the row: at width 5 the values are 0, 63, 127, 191, 255.
            // A width of 1 divides by 1, not by 0.
            out.push_back(static_cast<char>(x * 255 / (width > 1 ? width - 1 : 1)));
            out.push_back(static_cast<char>(y * 255 / (height > 1 ? height - 1 : 1)));
            out.push_back('\x60');
        }
    return out;
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    put32be(out, static_cast<uint32_t>(data.size()));
    // The checksum covers type and data, while the length above counts the data alone.
    std::string body = type + data;
    out += body;
    put32be(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

std::string png_stream(const PngFields& f) {
    std::string ihdr;
    put32be(ihdr, f.width);
    put32be(ihdr, f.height);
    ihdr.push_back(static_cast<char>(f.depth));
    ihdr.push_back(static_cast<char>(f.colour_type));
    ihdr += std::string(2, '\0');  // deflate, adaptive filtering
    ihdr.push_back(f.interlaced ? 1 : 0);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += png_chunk("IHDR", ihdr);
    if (!f.palette.empty()) {
        std::string plte;
        for (uint32_t c : f.palette) {
            plte.push_back(static_cast<char>(c >> 16));
            plte.push_back(static_cast<char>((c >> 8) & 0xFF));
            plte.push_back(static_cast<char>(c & 0xFF));
        }
        out += png_chunk("PLTE", plte);
    }
    // Between PLTE and IDAT is where a chunk such as tRNS has to stand.
    out += f.extra_chunks;
    out += png_chunk("IDAT", deflate(scanlines(f)));
    out += png_chunk("IEND", "");
    return out;
}

std::string png_rgb_stream(unsigned width, unsigned height, bool interlaced) {
    PngFields f;
    f.width = width;
    f.height = height;
    f.interlaced = interlaced;
    // Reading the bytes as unsigned char keeps those above 127 from becoming negative samples.
    for (unsigned char c : pattern_rgb(width, height)) f.samples.push_back(c);
    return png_stream(f);
}

namespace {

// Successive approximation down from bit 10 (the encoder's deepest) for the
// DC coefficient, then for each AC coefficient on its own: 64 x 11 scans.
std::vector<jpeg_scan_info> long_scan_script(int scans) {
    const int kTopBit = 10;
    std::vector<jpeg_scan_info> script;
    // Both loops stop at the wanted number: 13 scans are eleven for k 0 and two for k 1. Zero
    // gives an empty script.
    for (int k = 0; k < 64 && static_cast<int>(script.size()) < scans; ++k) {
        for (int bit = kTopBit; bit >= 0 && static_cast<int>(script.size()) < scans; --bit) {
            jpeg_scan_info scan = {};
            scan.comps_in_scan = 1;
            // Only component 0 is ever scanned, so the script suits images of one component.
            scan.component_index[0] = 0;
            scan.Ss = k;
            scan.Se = k;
            // Ah names the bit the scan before stopped at, with 0 for a first scan: the pairs Ah,
            // Al run 0, 10, then 10, 9, down to 1, 0.
            scan.Ah = bit == kTopBit ? 0 : bit + 1;
            scan.Al = bit;
            script.push_back(scan);
        }
    }
    return script;
}

// The frame header's height and width (after its marker, length and precision).
void declare_size(std::string& stream, unsigned width, unsigned height) {
    for (std::size_t at = 2; at + 9 <= stream.size(); ++at) {
        const unsigned char m = static_cast<unsigned char>(stream[at + 1]);
        // Codes C0 to CF start a frame header, except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditioning).
        if (static_cast<unsigned char>(stream[at]) != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 ||
            m == 0xCC)
            continue;
        // The high byte comes first: a height of 300 is stored as 1, 44.
        stream[at + 5] = static_cast<char>(height >> 8);
        stream[at + 6] = static_cast<char>(height & 0xFF);
        stream[at + 7] = static_cast<char>(width >> 8);
        stream[at + 8] = static_cast<char>(width & 0xFF);
        return;
    }
}

}  // namespace

std::string jpeg_stream(const JpegFields& f) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);  // encoding valid samples does not fail
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer; data and size are final only after
    // jpeg_finish_compress, and the caller frees it.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = f.components;
    cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; called any later, this would
    // undo the settings below.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    if (f.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = f.arithmetic ? TRUE : FALSE;
    // Declared outside the branch because cinfo keeps only a pointer to the scans, which must last
    // through the compression.
    const std::vector<jpeg_scan_info> script = long_scan_script(f.scans);
    if (f.scans > 0) {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * f.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
        // The samples must hold height * row_bytes bytes.
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const unsigned char*>(f.samples.data()) +
                                            cinfo.next_scanline * row_bytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(data), size);
    std::free(data);
    // Zero keeps the true value, so one side can be changed alone. Only the header changes; the
    // coded data still has the true size.
    if (f.declared_width != 0 || f.declared_height != 0)
        declare_size(out, f.declared_width != 0 ? f.declared_width : f.width,
                     f.declared_height != 0 ? f.declared_height : f.height);
    return out;
}

std::string jpeg_rgb_stream(unsigned width, unsigned height, bool progressive) {
    JpegFields f;
    f.width = width;
    f.height = height;
    f.progressive = progressive;
    f.samples = smooth_rgb(width, height);
    return jpeg_stream(f);
}

}  // namespace ozu_test
