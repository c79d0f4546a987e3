/*
 * Turns a BmpFields record into the bytes of a BMP file, lowest byte first. build_bmp takes the
 * header from info_header and collects masks, palette and gap behind it before writing anything,
 * because the default offset and file size depend on their lengths. Values set in the record go in
 * as given, even when they contradict the data, which is how malformed files are made. build_array
 * joins such files and shifts their pixel offsets. The other functions prepare pixels, streams and
 * palettes for the record.
 */
#include "bmp_builder.h"

namespace ozu_test {

namespace {

// Signature 2, file size 4, two reserved fields of 2 and the offset 4. build_bmp counts with this
// before it writes them, so both must agree.
const uint32_t kFileHeaderBytes = 14;
const uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'
const uint32_t kIntentImages = 4;

void put8(std::string& out, uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }

void put16(std::string& out, uint32_t v) {
    put8(out, v);
    put8(out, v >> 8);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Overwrites four bytes in place and does not extend the string, so at + 4 must lie within it.
void set32(std::string& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Missing masks count as zero, so a record with three masks gets an empty alpha mask.
uint32_t mask_at(const std::vector<uint32_t>& masks, std::size_t i) { return i < masks.size() ? masks[i] : 0; }

// Windows headers that hold their masks; OS/2 2.x ones (16 to 64 bytes
// other than 40, 52 and 56) never do.
bool holds_masks(uint32_t size) { return size == kV2Header || size == kV3Header || (size > 64 && size <= kV5Header); }

std::string info_header(const BmpFields& s) {
    std::string info;
    if (s.header_size == kCoreHeader) {
        put32(info, s.header_size);
        // This layout has 16-bit sides, and only the low half is kept: a height of -8 is stored as
        // 65528. Compression, image size and colour count have no field here.
        put16(info, static_cast<uint32_t>(s.width));
        put16(info, static_cast<uint32_t>(s.height));
        put16(info, s.planes);
        put16(info, s.bpp);
        return info;
    }
    put32(info, s.header_size);
    put32(info, static_cast<uint32_t>(s.width));
    put32(info, static_cast<uint32_t>(s.height));
    put16(info, s.planes);
    put16(info, s.bpp);
    put32(info, s.compression);
    put32(info, s.image_size ? *s.image_size : static_cast<uint32_t>(s.pixels.size()));
    put32(info, s.x_ppm);
    put32(info, s.y_ppm);
    put32(info, s.colors_used ? *s.colors_used : static_cast<uint32_t>(s.palette.size()));
    put32(info, s.important);
    // Longer headers: masks, then (V4, V5) colour space and rendering intent;
    // endpoints, gamma and profile stay zero. A header of some other size is
    // filled with zeros up to its size, or cut to it from 16 to 39 bytes;
    // one below 16 (other than 12) or above 124 keeps the 40-byte layout,
    // so only its size field is odd.
    uint32_t full = s.header_size < 16 || s.header_size > kV5Header ? 40 : s.header_size;
    // Pads or cuts. A size of 16 keeps the size, width, height, planes and depth fields, and 40001
    // gives 40 bytes.
    info.resize(full, '\0');
    if (holds_masks(full)) {
        for (std::size_t i = 0; i < 3; ++i) set32(info, 40 + 4 * i, mask_at(s.masks, i));
        // The alpha mask ends at byte 56, so a 52-byte header has no room for it.
        if (full >= kV3Header) set32(info, 52, mask_at(s.masks, 3));
    }
    if (full >= kV4Header) set32(info, 56, kSrgbColourSpace);
    if (full >= kV5Header) set32(info, 108, kIntentImages);
    return info;
}

}  // namespace

std::string build_bmp(const BmpFields& s) {
    std::string info = info_header(s);
    std::string tail;
    // The length really written decides, not header_size: a size field of 200 gives a 40-byte
    // header, and its masks must follow it here.
    if (!holds_masks(static_cast<uint32_t>(info.size()))) {
        for (uint32_t m : s.masks) put32(tail, m);
    }
    for (uint32_t c : s.palette) {
        put8(tail, c);
        put8(tail, c >> 8);
        put8(tail, c >> 16);
        if (s.header_size != kCoreHeader) put8(tail, 0);
    }
    tail += s.gap;
    // With a 40-byte header and 256 colours this is 14 + 40 + 1024 = 1078.
    uint32_t start = static_cast<uint32_t>(kFileHeaderBytes + info.size() + tail.size());
    uint32_t total = static_cast<uint32_t>(start + s.pixels.size());
    // A longer signature is cut; a shorter one would shift all the fields after it.
    std::string out = s.signature.substr(0, 2);
    put32(out, s.file_size ? *s.file_size : total);
    put16(out, 0);
    put16(out, 0);
    put32(out, s.offset ? *s.offset : start);
    out += info;
    out += tail;
    out += s.pixels;
    return out;
}

std::string build_array(const std::vector<BmpFields>& entries) {
    const std::size_t kEntryHeader = 14;
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string bitmap = build_bmp(entries[i]);
        const uint32_t at = static_cast<uint32_t>(out.size());
        const uint32_t base = static_cast<uint32_t>(at + kEntryHeader);
        // The bitmap's pixel offset counts from the start of the file.
        if (!entries[i].offset || *entries[i].offset != 0) {
            // Read back from the finished bytes, so default and given offsets are treated alike. A
            // given 0 stays 0.
            uint32_t offset = uint32_t(uint8_t(bitmap[10])) | uint32_t(uint8_t(bitmap[11])) << 8 |
                              uint32_t(uint8_t(bitmap[12])) << 16 | uint32_t(uint8_t(bitmap[13])) << 24;
            set32(bitmap, 10, offset + base);
        }
        const bool last = i + 1 == entries.size();
        out += "BA";
        put32(out, 40);  // size of the OS/2 entry structure
        // Where the next entry starts; 0 ends the chain.
        put32(out, last ? 0 : static_cast<uint32_t>(base + bitmap.size()));
        put16(out, 0);
        put16(out, 0);
        out += bitmap;
    }
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v & 0xFF));
    return out;
}

std::size_t stored_row_size(int bpp, unsigned width) {
    // Widened before multiplying, so large widths do not overflow 32 bits. Three 24-bit pixels
    // take 9 bytes and are stored in 12.
    std::size_t packed = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 7) / 8;
    return (packed + 3) / 4 * 4;
}

std::string pack_row(int bpp, const std::vector<uint32_t>& values) {
    std::string row;
    if (bpp < 8) {
        // Depths below 8 must divide 8, so 1, 2 or 4.
        unsigned per_byte = 8 / static_cast<unsigned>(bpp);
        uint32_t top = (1u << bpp) - 1;
        for (std::size_t i = 0; i < values.size(); i += per_byte) {
            uint32_t byte = 0;
            for (unsigned k = 0; k < per_byte; ++k) {
                uint32_t v = i + k < values.size() ? (values[i + k] & top) : 0;
                // The first pixel takes the highest bits. At 4 bits the values 1, 2, 3 give 0x12
                // and 0x30, then two padding bytes.
                byte |= v << (8 - bpp * static_cast<int>(k + 1));
            }
            put8(row, byte);
        }
    } else {
        for (uint32_t v : values) {
            switch (bpp) {
            case 8: put8(row, v); break;
            case 16: put16(row, v); break;
            case 24:
                put8(row, v);
                put8(row, v >> 8);
                put8(row, v >> 16);
                break;
            default: put32(row, v); break;
            }
        }
    }
    while (row.size() % 4 != 0) row.push_back('\0');
    return row;
}

std::string pack_rows(int bpp, const std::vector<std::vector<uint32_t>>& rows) {
    std::string out;
    for (const auto& r : rows) out += pack_row(bpp, r);
    return out;
}

std::vector<uint32_t> grey_palette(unsigned count) {
    std::vector<uint32_t> out;
    for (unsigned i = 0; i < count; ++i) {
        // Four entries give 0, 85, 170 and 255. A single entry is black, which avoids dividing by
        // zero.
        uint32_t g = count > 1 ? i * 255u / (count - 1) : 0;
        out.push_back(g << 16 | g << 8 | g);
    }
    return out;
}

}  // namespace ozu_test
