// Uncompressed 1-, 2-, 4- and 8-bit rows into a buffer of one byte a pixel.
// Each stored row is widened straight into its locked buffer row by the
// expanders of read_rows.h (which the RLE4 decoder uses too), on the row
// workers for a big image. Convert1BitTo8Bits and its kin are the codec's
// interface for widening packed rows in place, through a scratch area.
#include "bmp_codec.h"
#include "read_rows.h"
#include "row_size.h"
#include "uncompressed_rows.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

typedef void (*Expander)(const unsigned char*, unsigned char*, unsigned, bool);

void expand_1bit_any(const unsigned char* src, unsigned char* dst, unsigned width, bool) {
    ozu::expand_1bit(src, dst, width);
}

// Widens `count` packed rows, `stride` bytes apart, through one scratch area,
// so the result may cover the packed data; the rows end `width` bytes apart.
bool widen_rows(unsigned char* rows, unsigned& stride, unsigned width, unsigned count, bool grey, Expander expand) {
    std::size_t total = static_cast<std::size_t>(width) * count;
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[total > 0 ? total : 1]);
    if (!scratch) return false;
    for (unsigned r = 0; r < count; ++r)
        expand(rows + static_cast<std::size_t>(r) * stride, scratch.get() + static_cast<std::size_t>(r) * width, width,
               grey);
    std::memcpy(rows, scratch.get(), total);
    stride = width;
    return true;
}

}  // namespace

bool Convert1BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count) {
    return widen_rows(rows, stride, width, count, false, expand_1bit_any);
}

bool Convert2BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count, bool grey) {
    return widen_rows(rows, stride, width, count, grey, ozu::expand_2bit);
}

bool Convert4BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count, bool grey) {
    return widen_rows(rows, stride, width, count, grey, ozu::expand_4bit);
}

bool read_data(FILE* f, BitmapBuffer* buffer, int bits, progress_callback* callback, bool top_down) {
    const unsigned width = buffer->Width();
    const bool grey = buffer->Format() == IF_Gray;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;

    // Stored rows, padding included (the last row needs no padding, and a
    // row cut inside its padding is whole; the next one then fails), are
    // widened into the locked buffer rows: by the row workers for a big
    // image, else from several rows read at a time on this thread.
    const std::size_t packed = static_cast<std::size_t>(ozu::packed_row_bytes(static_cast<unsigned>(bits), width));
    const std::size_t stored = static_cast<std::size_t>(ozu::stored_row_bytes(static_cast<unsigned>(bits), width));
    auto widen = [bits, width, grey, packed](const unsigned char* s, unsigned char* d) {
        switch (bits) {
        case 1: ozu::expand_1bit(s, d, width); break;
        case 2: ozu::expand_2bit(s, d, width, grey); break;
        case 4: ozu::expand_4bit(s, d, width, grey); break;
        default: std::memcpy(d, s, packed); break;
        }
    };
    return ozu::read_uncompressed_rows(f, buffer, callback, top_down, stored, packed, widen,
                                       bits == 8 ? ozu::InPlace::kAsIs : ozu::InPlace::kNo);
}
