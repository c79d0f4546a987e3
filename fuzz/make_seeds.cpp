// Writes the seed corpus of every fuzz target with the tests' BMP builder: one
// small file of every kind the reader takes, truncated and malformed variants
// of them, and inputs in the decoder and writer targets' own layouts.
//   ozu-fuzz-seeds OUTDIR   makes OUTDIR/{read,is_bmp,rle8,rle4,write}
#include "bmp_builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using ozu_test::BmpFields;

namespace {

// Stored pixel data whose bytes follow a simple pattern, row padding included.
std::string pattern_rows(uint32_t width, uint32_t rows, uint32_t bpp) {
    std::string out;
    // BMP rows are padded to a multiple of four bytes: 9 pixels of 24 bits take 28 bytes, not 27.
    std::size_t row_bytes = ozu_test::stored_row_size(static_cast<int>(bpp), width);
    // Neighbouring rows differ by 13 at the same place (byte 2 is 14 in row 0 and 27 in row 1), so
    // a shifted or repeated row does not look like the right one.
    for (uint32_t y = 0; y < rows; ++y)
        for (std::size_t i = 0; i < row_bytes; ++i) out.push_back(static_cast<char>((i * 7 + y * 13) & 0xFF));
    return out;
}

// The name becomes the file name, so it must be unique within its folder: of two seeds with one
// name, the later overwrites the earlier.
struct Seed {
    std::string name;
    std::string bytes;
};

BmpFields indexed(uint16_t bpp, uint32_t width = 8, int32_t height = 8) {
    BmpFields b;
    b.width = static_cast<int32_t>(width);
    b.height = height;
    b.bpp = bpp;
    // A full table for the depth, 16 greys at 4 bits, so that no index in the patterned pixels
    // falls outside it.
    b.palette = ozu_test::grey_palette(1u << bpp);
    // A negative height means top-down rows; the amount of pixel data depends on its absolute
    // value.
    b.pixels = pattern_rows(width, height < 0 ? -height : height, bpp);
    return b;
}

BmpFields truecolour(uint16_t bpp, uint32_t width = 8, int32_t height = 8) {
    BmpFields b;
    b.width = static_cast<int32_t>(width);
    b.height = height;
    b.bpp = bpp;
    b.pixels = pattern_rows(width, height < 0 ? -height : height, bpp);
    return b;
}

// The caller picks the pair: compression 1 is RLE8 and 2 is RLE4. Width and height stay at the
// builder's defaults unless set afterwards.
BmpFields run_length(uint16_t bpp, uint32_t compression, const std::string& stream) {
    BmpFields b;
    b.bpp = bpp;
    b.compression = compression;
    b.palette = ozu_test::grey_palette(1u << bpp);
    b.pixels = stream;
    return b;
}

// Streams with every escape: runs, end of line, delta, absolute runs with and
// without padding, end of bitmap.
const std::string kRle8Stream(
    "\x03\x04\x00\x03\x45\x56\x67\x00\x00\x00\x0A\x07\x00\x00\x00\x02\x02\x01"
    "\x02\x09\x00\x04\x01\x02\x03\x04\x00\x00\x00\x01",
    30);
// The length is explicit because the stream holds zero bytes, at which a string made from the
// literal alone would end; it has to be updated with the literal. Absolute runs are padded to an
// even number of bytes, so 5 pixels of 4 bits take three bytes and one of padding.
const std::string kRle4Stream(
    "\x04\x12\x00\x00\x05\xA0\x00\x00\x00\x03\x12\x30\x00\x00\x00\x05\x12\x34\x50\x00"
    "\x00\x00\x00\x06\x12\x34\x56\x00\x00\x02\x03\x01\x02\x77\x00\x01",
    36);

// An RLE24 stream: encoded and absolute runs (odd, padded), a delta, end of
// line, end of bitmap.
const std::string kRle24Stream(
    "\x03\x01\x02\x03\x00\x03\x10\x20\x30\x40\x50\x60\x70\x80\x90\x00\x00\x00"
    "\x00\x02\x01\x01\x02\xFF\x00\x7F\x00\x04\x01\x02\x03\x04\x05\x06\x07\x08"
    "\x09\x0A\x0B\x0C\x00\x01",
    42);

// OS/2 1.x and 2.x headers, RLE24, alpha bit fields, bitmap arrays, tiny
// images and files that lack their last padding.
void other_kinds(std::vector<Seed>& out) {
    // The depths that the OS/2 1.x header defines; 2, 16 and 32 bits came with other headers.
    for (uint16_t bpp : {1, 4, 8, 24}) {
        BmpFields core = bpp == 24 ? truecolour(24) : indexed(bpp);
        core.header_size = ozu_test::kCoreHeader;
        out.push_back({"os2-core" + std::to_string(bpp), ozu_test::build_bmp(core)});
    }
    BmpFields core_short = indexed(8);
    core_short.header_size = ozu_test::kCoreHeader;
    // Five colours where 8 bits allow 256. The 1.x header has no field for a colour count, so a
    // short table shows only in how early the pixel data starts.
    core_short.palette.resize(5);
    out.push_back({"os2-core8-short-table", ozu_test::build_bmp(core_short)});
    // Every header size from the 1.x one to the longest 2.x one (13 to 15
    // are refused; 17 to 19 cut the compression field, which is then absent).
    for (uint32_t size = 13; size <= 64; ++size) {
        // The 52 files of this loop start from the same fields and differ in the declared header
        // size, so a changed result points to that size.
        BmpFields os2 = indexed(4);
        os2.header_size = size;
        out.push_back({"os2v2-" + std::to_string(size), ozu_test::build_bmp(os2)});
    }
    BmpFields rle24 = truecolour(24);
    rle24.header_size = ozu_test::kOs2Header;
    // The number's meaning depends on the header: 4 is RLE24 under OS/2 2.x but JPEG under a
    // Windows header.
    rle24.compression = 4;
    rle24.pixels = kRle24Stream;
    out.push_back({"os2-rle24", ozu_test::build_bmp(rle24)});
    BmpFields huffman = indexed(1);
    huffman.header_size = ozu_test::kOs2Header;
    // Under OS/2 2.x, 3 means Huffman coding, where a Windows header has bit fields. The pixel
    // data stays the plain pattern and is no Huffman stream.
    huffman.compression = 3;
    out.push_back({"os2-huffman", ozu_test::build_bmp(huffman)});
    for (uint32_t size : {40u, 56u, 108u}) {
        BmpFields alpha = truecolour(32);
        alpha.header_size = size;
        alpha.compression = 6;
        // Red, green, blue and alpha. After a 40-byte header the masks follow as separate data;
        // headers of 56 and 108 bytes contain them.
        alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        out.push_back({"alpha-bitfields-" + std::to_string(size), ozu_test::build_bmp(alpha)});
    }
    BmpFields narrow = truecolour(16);
    narrow.compression = 3;
    // One bit per channel, at bits 2, 1 and 0: the narrowest masks that are not empty, giving a
    // channel just two levels.
    narrow.masks = {0x0004, 0x0002, 0x0001};
    out.push_back({"bitfields111", ozu_test::build_bmp(narrow)});
    // An ordinary 8-bit bitmap but for its signature, so inside an array it is the signature alone
    // that tells it apart. With icon first, a reader has to walk on to the second entry; with two
    // icons there is no bitmap to find, and is_BMP_file is expected to answer false.
    BmpFields icon = indexed(8);
    icon.signature = "CI";
    out.push_back({"array", ozu_test::build_array({indexed(8)})});
    out.push_back({"array-icon-first", ozu_test::build_array({icon, indexed(4)})});
    out.push_back({"array-icons-only", ozu_test::build_array({icon, icon})});
    for (uint16_t bpp : {1, 8, 24}) {
        BmpFields tiny = bpp == 24 ? truecolour(24, 1, 1) : indexed(bpp, 1, 1);
        out.push_back({"tiny" + std::to_string(bpp), ozu_test::build_bmp(tiny)});
    }
    // A row of 9 pixels is 27 bytes of colour and one of padding, so cutting the file's last byte
    // loses no pixel.
    std::string unpadded = ozu_test::build_bmp(truecolour(24, 9, 8));
    out.push_back({"rgb24-last-padding-missing", unpadded.substr(0, unpadded.size() - 1)});
}

// main uses this list three times: for the read corpus, for the is_bmp corpus, and as the source
// that truncated cuts up. A file added here therefore brings its cut variants with it.
std::vector<Seed> valid_files() {
    std::vector<Seed> out;
    for (uint16_t bpp : {1, 2, 4, 8}) {
        out.push_back({"indexed" + std::to_string(bpp), ozu_test::build_bmp(indexed(bpp))});
        out.push_back({"indexed" + std::to_string(bpp) + "-topdown", ozu_test::build_bmp(indexed(bpp, 9, -8))});
        // At 1 bit, 13 pixels end in the middle of a byte and leave three bits of it unused, a
        // case that a width of 8 does not have.
        BmpFields few = indexed(bpp, 13, 9);
        few.colors_used = 0;  // the default count for the depth
        out.push_back({"indexed" + std::to_string(bpp) + "-default-colours", ozu_test::build_bmp(few)});
    }
    for (uint16_t bpp : {16, 24, 32}) {
        out.push_back({"rgb" + std::to_string(bpp), ozu_test::build_bmp(truecolour(bpp, 9, 8))});
        out.push_back({"rgb" + std::to_string(bpp) + "-topdown", ozu_test::build_bmp(truecolour(bpp, 8, -9))});
    }
    BmpFields b565 = truecolour(16, 10, 8);
    b565.compression = 3;
    b565.masks = {0xF800, 0x07E0, 0x001F};
    out.push_back({"bitfields565", ozu_test::build_bmp(b565)});
    // Takes over the size, pixels and compression of b565. Green shrinks from six bits to five and
    // the top bit belongs to no channel.
    BmpFields b555 = b565;
    b555.masks = {0x7C00, 0x03E0, 0x001F};
    out.push_back({"bitfields555", ozu_test::build_bmp(b555)});
    BmpFields b32 = truecolour(32);
    b32.compression = 3;
    // The channels sit one byte higher than in a plain 32-bit file and the low byte is unused, so
    // a reader that ignored the masks would get other colours.
    b32.masks = {0xFF000000, 0x00FF0000, 0x0000FF00};
    out.push_back({"bitfields32", ozu_test::build_bmp(b32)});
    BmpFields v5 = truecolour(32);
    v5.header_size = 124;
    out.push_back({"rgb32-v5header", ozu_test::build_bmp(v5)});
    BmpFields v4 = indexed(8);
    v4.header_size = 108;
    out.push_back({"indexed8-v4header", ozu_test::build_bmp(v4)});
    BmpFields pal24 = truecolour(24);
    // 24-bit pixels do not index a palette, but its entries still stand between the headers and
    // the pixels, so the pixels have to be found by the offset.
    pal24.palette = {0x102030, 0x405060};
    out.push_back({"rgb24-with-palette", ozu_test::build_bmp(pal24)});
    out.push_back({"rle8", ozu_test::build_bmp(run_length(8, 1, kRle8Stream))});
    out.push_back({"rle4", ozu_test::build_bmp(run_length(4, 2, kRle4Stream))});
    BmpFields rle8top = run_length(8, 1, kRle8Stream);
    rle8top.height = -8;
    out.push_back({"rle8-topdown", ozu_test::build_bmp(rle8top)});
    // The stream stops after a run with no end-of-bitmap escape, so the decoder has to end by the
    // length of its data.
    out.push_back({"rle8-no-end", ozu_test::build_bmp(run_length(8, 1, std::string("\x05\x01\x00\x00\x05\x02", 6)))});
    other_kinds(out);
    return out;
}

std::vector<Seed> malformed_files() {
    std::vector<Seed> out;
    BmpFields b = indexed(8);
    // v is passed by value and built at once, so the caller may go on changing its own copy.
    auto with = [&](const std::string& name, BmpFields v) { out.push_back({name, ozu_test::build_bmp(v)}); };
    // v is set back to b before each change, which confines a file's defect to the fields named
    // there. The pixel data stays that of an 8 x 8 image whatever the header declares.
    BmpFields v = b;
    v.width = 0;
    with("width0", v);
    v = b;
    v.width = 7;
    with("width7", v);
    v = b;
    v.width = 40001;
    with("width40001", v);
    v = b;
    v.width = -1;
    with("width-ffffffff", v);
    v = b;
    v.height = 0;
    with("height0", v);
    v = b;
    // The smallest 32-bit integer, written as a subtraction because 2147483648 does not fit an
    // int. Its absolute value does not fit one either, so a reader that simply negates the height
    // would overflow.
    v.height = -2147483647 - 1;
    with("height-min", v);
    v = b;
    v.height = 40001;
    with("height40001", v);
    v = b;
    // 40000 x 10001 is 400,040,000 pixels, one row more than the 400,000,000 of the next case,
    // though neither side is over 40000. The pair brackets a limit on the product; both files hold
    // 64 bytes of pixels.
    v.width = 40000;
    v.height = 10001;
    with("pixels-over-limit", v);
    v = b;
    v.width = 40000;
    v.height = 10000;
    with("pixels-at-limit-short", v);
    v = b;
    v.bpp = 0;
    with("bpp0", v);
    v = b;
    v.bpp = 3;
    with("bpp3", v);
    v = b;
    v.bpp = 48;
    with("bpp48", v);
    v = b;
    // More than the 256 colours that 8 bits can index.
    v.colors_used = 300;
    with("colours300", v);
    v = b;
    // Read as a signed number this is -1, which would slip under a check for too large a count
    // alone.
    v.colors_used = 0xFFFFFFFF;
    with("colours-negative", v);
    v = b;
    v.compression = 3;
    // Bit fields describe 16-bit and 32-bit pixels, while these are 8-bit indexes.
    v.masks = {0, 0, 0};
    with("indexed-bitfields", v);
    v = b;
    v.compression = 4;
    with("compression4", v);
    v = b;
    v.offset = 0;
    with("offset0", v);
    v = b;
    v.offset = 0xFFFFFFFF;
    with("offset-ffffffff", v);
    v = b;
    // Palette and pixels together take little more than 1 KB, so 5000 lies beyond the end, yet it
    // is small enough to look plausible, unlike the offset before it.
    v.offset = 5000;
    with("offset-past-end", v);
    BmpFields m = truecolour(16);
    m.compression = 3;
    m.masks = {0, 0, 0};
    with("masks-zero", m);
    // Every channel claims all the bits, so the masks overlap.
    m.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    with("masks-ones", m);
    m.masks = {0x001F, 0x07E0, 0xF800};
    with("masks-blue-on-top", m);
    BmpFields m32 = truecolour(32);
    m32.compression = 3;
    // Red covers the whole pixel, green has no bits at all and blue shares its single bit with
    // red: a full, an empty and an overlapping mask in one file.
    m32.masks = {0xFFFFFFFF, 0, 0x1};
    with("masks32-odd", m32);
    // Two bytes of stream, just the end-of-bitmap escape, under a header of 4096 x 1024 =
    // 4,194,304 pixels: a tiny file that asks for a large buffer.
    BmpFields big_rle = run_length(8, 1, std::string("\x00\x01", 2));
    big_rle.width = 4096;
    big_rle.height = 1024;
    with("rle8-declares-4M", big_rle);
    BmpFields rgb_rle = truecolour(24);
    // RLE8 needs 8-bit pixels. The second file keeps this mismatch and adds a huge size, so a
    // reader that allocates before it checks the pair would show it.
    rgb_rle.compression = 1;
    with("rgb24-marked-rle8", rgb_rle);
    rgb_rle.width = 40000;
    rgb_rle.height = 10000;
    with("rgb24-marked-rle8-huge", rgb_rle);
    // Streams that leave the image by runs and deltas, and absolute runs past the data.
    with("rle8-delta-out", run_length(8, 1, std::string("\x00\x02\xFF\xFF\x05\x01\x00\x03\x01\x02\x03\x00", 12)));
    // A run of 255 pixels, far longer than the row it starts in.
    with("rle8-run-past-row", run_length(8, 1, std::string("\xFF\x01\x00\x00\xFF\x02", 6)));
    // The absolute run announces 255 bytes and two follow.
    with("rle8-absolute-cut", run_length(8, 1, std::string("\x00\xFF\x01\x02", 4)));
    with("rle4-delta-out", run_length(4, 2, std::string("\x00\x02\x00\x09\x04\x12\x00\x05\x12\x34\x50\x00", 12)));
    // Nine pixels of 4 bits need five bytes and two follow.
    with("rle4-absolute-cut", run_length(4, 2, std::string("\x00\x09\x12\x34", 4)));
    // The depth says 4 bits while the compression says RLE8, so the two fields contradict each
    // other.
    with("rle4-marked-rle8", run_length(4, 1, kRle8Stream));
    return out;
}

// Every valid file cut inside the headers and inside the pixel data.
std::vector<Seed> truncated(const std::vector<Seed>& files) {
    std::vector<Seed> out;
    for (const auto& f : files) {
        // 14 is the end of the file header; 53 and 54 lie just before and at the end of a 40-byte
        // information header. Cuts at or past the file's end are skipped. Two cuts may coincide,
        // as 60 and the half of a 120-byte file do; they then have the same name and bytes, and
        // writing both leaves one file.
        for (std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(14), std::size_t(30), std::size_t(53),
                                std::size_t(54), std::size_t(60), f.bytes.size() / 2, f.bytes.size() - 1})
            if (cut < f.bytes.size()) out.push_back({f.name + "-cut" + std::to_string(cut), f.bytes.substr(0, cut)});
    }
    return out;
}

// Three leading bytes, then the stream as it is. The order is the decoder targets' input layout,
// so both sides have to change together.
std::string decoder_input(uint8_t width_byte, uint8_t height_byte, uint8_t flags, const std::string& stream) {
    std::string s;
    s.push_back(static_cast<char>(width_byte));
    s.push_back(static_cast<char>(height_byte));
    s.push_back(static_cast<char>(flags));
    return s + stream;
}

// With an RLE24 stream, seeds for it too (flag bit 2 of the RLE8 target).
std::vector<Seed> decoder_seeds(const std::string& stream, const std::string& stream24) {
    std::vector<Seed> out = {
        {"basic", decoder_input(7, 7, 0, stream)},
        {"topdown-grey", decoder_input(8, 10, 3, stream)},
        {"wide", decoder_input(63, 12, 0, stream)},
        {"one-pixel", decoder_input(0, 0, 0, stream)},
        {"escape-below", decoder_input(9, 7, 0, std::string("\x00\x02\x01\x10\x03\x07\x00\x00\x02\x05", 10))},
        {"empty", decoder_input(7, 7, 0, "")}};
    if (!stream24.empty()) {
        // The flags are single bits: 4 is bit 2 alone, and 5 adds bit 0, which the topdown-grey
        // seed also sets (3 is bits 0 and 1).
        out.push_back({"rle24", decoder_input(7, 7, 4, stream24)});
        out.push_back({"rle24-topdown-narrow", decoder_input(2, 9, 5, stream24)});
    }
    return out;
}

std::string writer_input(uint8_t format, uint8_t width, uint8_t height, uint8_t flags, uint8_t res, uint8_t colors) {
    std::string s;
    for (uint8_t v : {format, width, height, flags, res, colors}) s.push_back(static_cast<char>(v));
    // Three bytes per palette colour and per pixel follow the six leading ones: 8 x 8 with 255
    // colours gives 765 + 192 = 957. The factors are promoted to int, so the sum does not wrap at
    // 256.
    for (int i = 0; i < 3 * colors + 3 * width * height; ++i) s.push_back(static_cast<char>(i * 11));
    return s;
}

std::vector<Seed> writer_seeds() {
    std::vector<Seed> out;
    // Indexed by the format byte, so the order of the names must follow the format numbers: 3 is
    // the indexed format, the one given colours below.
    const char* names[] = {"rgb", "grey", "mono", "indexed"};
    for (uint8_t f = 0; f < 4; ++f)
        for (uint8_t w : {1, 5, 8, 9, 13})
            out.push_back({std::string(names[f]) + "-w" + std::to_string(w),
                           writer_input(f, w, 9, f == 3 ? 0 : 1, 22, f == 3 ? 16 : 0)});
    out.push_back({"indexed-256", writer_input(3, 8, 8, 2, 0, 255)});
    out.push_back({"indexed-empty-palette", writer_input(3, 8, 8, 1, 22, 0)});
    // 8 lies outside the four formats named above.
    out.push_back({"refused-format", writer_input(8, 8, 8, 1, 22, 0)});
    // With a zero side the pixel part is empty, and the input is just its six leading bytes.
    out.push_back({"zero-width", writer_input(0, 0, 8, 1, 22, 0)});
    out.push_back({"zero-height", writer_input(2, 8, 0, 0, 22, 0)});
    out.push_back({"negative-resolution", writer_input(0, 9, 9, 0, 1, 0)});
    for (uint8_t f = 0; f < 4; ++f)  // wide rows: 170 + 8 x 100 = 970 pixels
        out.push_back({std::string(names[f]) + "-wide", writer_input(f, 100, 11, 5, 22, f == 3 ? 16 : 0)});
    return out;
}

bool write_all(const std::filesystem::path& dir, const std::vector<Seed>& seeds) {
    // This overload throws if the folder cannot be made, whereas a file that cannot be written
    // makes the function return false. Files with other names left by an earlier run stay in
    // place.
    std::filesystem::create_directories(dir);
    for (const auto& s : seeds) {
        std::ofstream out(dir / s.name, std::ios::binary | std::ios::trunc);
        out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
        if (!out) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path root(argv[1]);
    std::vector<Seed> files = valid_files();
    std::vector<Seed> bad = malformed_files();
    std::vector<Seed> cut = truncated(files);
    // One list serves both the read and is_bmp folders, since both targets take a whole file as
    // input. Cuts are made from the valid files alone.
    std::vector<Seed> read = files;
    read.insert(read.end(), bad.begin(), bad.end());
    read.insert(read.end(), cut.begin(), cut.end());
    // Long enough that it has to be refused by its signature and not for being short.
    read.push_back({"not-bmp", "PK\x03\x04 not an image at all, but long enough to be a header....."});
    // The chain stops at the first folder that fails, so later ones may be missing after an error.
    bool ok = write_all(root / "read", read) && write_all(root / "is_bmp", read) &&
              write_all(root / "rle8", decoder_seeds(kRle8Stream, kRle24Stream)) &&
              write_all(root / "rle4", decoder_seeds(kRle4Stream, "")) && write_all(root / "write", writer_seeds());
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
