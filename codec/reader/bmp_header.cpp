// Parsing the file header, the information header of every kind and the
// colour table, and the sniffing behind IsBMP.
#include "bmp_header.h"

#include "bmp_codec.h"
#include "error_text.h"
#include "field_io.h"
#include "file_handle.h"
#include "status.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace ozu {

namespace {

const int kDefaultResolution = 200;
// The largest information header whose fields are read; longer ones (none
// is defined) are read as their first 124 bytes.
const uint32_t kLargestHeader = 124;
// "BA" entry header: signature, entry size, offset of the next entry,
// display width and height; the entry's own bitmap follows it.
const unsigned kArrayEntrySize = 14;
const unsigned kArrayNextAt = 6;
// Entries followed before an array is given up on: arrays hold a few
// device resolutions, not hundreds.
const unsigned kMaxArrayEntries = 64;

int dpi_from_pixels_per_metre(uint32_t ppm) {
    if (ppm == 0) return kDefaultResolution;
    return static_cast<int>(std::lround(static_cast<double>(ppm) * 254.0 / 10000.0));
}

bool read_at(FILE* f, uint64_t at, unsigned char* to, std::size_t n) {
    return seek_to(f, at) && fread(to, 1, n, f) == n;
}

// The file header and the information header's size field, read at once.
const std::size_t kBitmapHeadSize = kFileHeaderSize + 4;

HeaderKind kind_of(uint32_t size) {
    if (size == kCoreHeaderSize) return HeaderKind::kCore;
    if (size == kWindowsHeaderSize || size == kMaskHeaderSize || size == kMaskHeaderSize + 4 ||
        size > kOs2MaxHeaderSize)
        return HeaderKind::kWindows;
    return HeaderKind::kOs2;
}

// The information header at base + 14, whose size field `head` holds; the
// rest is read on from base + 18. Fields the header does not reach stay 0.
bool read_info(FILE* f, uint64_t file_size, const unsigned char* head, BmpHeader* h) {
    h->header_size = load_uint32(head + kFileHeaderSize);
    if (h->header_size < kOs2MinHeaderSize && h->header_size != kCoreHeaderSize) return false;
    if (h->header_end() > file_size) return false;
    h->kind = kind_of(h->header_size);

    unsigned char info[kLargestHeader] = {};
    const uint32_t present = h->header_size < kLargestHeader ? h->header_size : kLargestHeader;
    std::memcpy(info, head + kFileHeaderSize, 4);
    if (!read_at(f, h->base + kBitmapHeadSize, info + 4, present - 4)) return false;
    // A 4-byte field that the header's end cuts is absent, as those beyond
    // it are: its bytes stay 0 (an 18-byte header holds no compression).
    for (uint32_t i = present - present % 4; i < present; ++i) info[i] = 0;
    if (h->kind == HeaderKind::kCore) {
        h->width = load_uint16(info + 4);
        h->height = load_uint16(info + 6);
        h->bpp = load_uint16(info + 10);
        h->resolution = kDefaultResolution;
        return true;
    }
    h->width = load_uint32(info + 4);
    h->height = load_uint32(info + 8);
    h->bpp = load_uint16(info + 14);
    h->compression = load_uint32(info + 16);
    h->resolution = dpi_from_pixels_per_metre(load_uint32(info + 24));
    h->colors = load_uint32(info + 32);
    if (h->masks_in_header()) {
        for (int i = 0; i < 4; ++i) h->masks[i] = load_uint32(info + 40 + 4 * i);
    }
    return true;
}

// The "BM" file header at h->base, read into `head` with the size field
// behind it, then the rest of its information header.
bool read_bitmap(FILE* f, uint64_t file_size, const unsigned char* head, BmpHeader* h) {
    if (head[0] != 'B' || head[1] != 'M') return false;
    h->offset = load_uint32(head + 10);
    return read_info(f, file_size, head, h);
}

// Follows the array from the entry at 0 to the first entry whose bitmap is
// a "BM" one (icons and pointers are skipped). Each entry must lie further
// on than the one before, so the walk ends.
bool find_array_bitmap(FILE* f, uint64_t file_size, BmpHeader* h) {
    uint64_t entry = 0;
    for (unsigned n = 0; n < kMaxArrayEntries; ++n) {
        unsigned char head[kArrayEntrySize + 2];
        if (!read_at(f, entry, head, sizeof head) || head[0] != 'B' || head[1] != 'A') return false;
        if (head[kArrayEntrySize] == 'B' && head[kArrayEntrySize + 1] == 'M') {
            h->base = entry + kArrayEntrySize;
            unsigned char bitmap_head[kBitmapHeadSize];
            return read_at(f, h->base, bitmap_head, sizeof bitmap_head) && read_bitmap(f, file_size, bitmap_head, h);
        }
        const uint64_t next = load_uint32(head + kArrayNextAt);
        if (next <= entry || next >= file_size) return false;
        entry = next;
    }
    return false;
}

}  // namespace

uint64_t BmpHeader::header_end() const { return base + kFileHeaderSize + header_size; }

unsigned BmpHeader::entry_size() const { return kind == HeaderKind::kCore ? kCoreEntrySize : kPaletteEntrySize; }

bool read_bmp_header(FILE* f, uint64_t file_size, BmpHeader* header) {
    unsigned char head[kBitmapHeadSize];
    // Seeking, even to where it is, tells the stream its offset: later
    // ftello calls then need no system call.
    if (fseeko(f, 0, SEEK_SET) != 0 || fread(head, 1, 2, f) != 2 || head[0] != 'B') return false;
    if (head[1] == 'A') return find_array_bitmap(f, file_size, header);
    // The signature's bytes are the head's first two: read on behind them.
    if (fread(head + 2, 1, sizeof head - 2, f) != sizeof head - 2) return false;
    return read_bitmap(f, file_size, head, header);
}

bool read_palette(FILE* f, uint64_t count, unsigned entry_size, ozu_palette& palette) {
    // A whole table of 256 entries a read: one locked stdio call, not one
    // an entry.
    const uint64_t kBlockEntries = 256;
    if (entry_size == 0 || entry_size > kPaletteEntrySize) return false;
    unsigned char block[kBlockEntries * kPaletteEntrySize];
    for (uint64_t done = 0; done < count;) {
        const uint64_t wanted = count - done < kBlockEntries ? count - done : kBlockEntries;
        // fread counts whole entries only: a cut table keeps those it has.
        const uint64_t got = fread(block, entry_size, wanted, f);
        for (uint64_t i = 0; i < got; ++i) {
            const unsigned char* entry = block + i * entry_size;
            palette.push_back(rgb_color(entry[2], entry[1], entry[0]));
        }
        if (got != wanted) return false;
        done += wanted;
    }
    return true;
}

}  // namespace ozu

bool is_BMP_file(char* path) {
    uint64_t file_size = 0;
    // No reports, but a pipe's wait for its writer still heeds a request to stop.
    progress_callback polls(nullptr, "IsBMP");
    ozu::File file(ozu::open_for_reading(path, &file_size, &polls));
    if (!file) {
        ozuError(ozu::kKeyOpenFile, ozu::error_text(errno).c_str());
        return false;
    }
    ozu::BmpHeader header;
    return ozu::read_bmp_header(file.get(), file_size, &header);
}
