// 16-, 24- and 32-bit rows into a buffer of three bytes a pixel: red, green,
// blue. 24-bit rows only change byte order; 16- and 32-bit pixels are taken
// apart by their bit masks.
#include "bmp_codec.h"
#include "cpu_features.h"
#include "read_rows.h"
#include "row_size.h"
#include "swap24.h"
#include "uncompressed_rows.h"

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// One colour channel of a bit-field pixel. A field of 5 bits or more is
// (v AND mask) moved so that the mask's highest bit lands on bit 7: 5- to
// 7-bit fields shift left (their low bits stay 0, so 31 in 5 bits is 248),
// wider ones shift right and keep their top 8 bits. A field narrower than 5
// bits would be far too dark that way (1 bit would give 128 at full
// intensity), so it is scaled to 0..255 through a table of its values,
// rounded to nearest. Every mask gives a sound value, whatever order or
// width its fields have.
struct Channel {
    static const unsigned kNarrowBits = 5;

    uint32_t mask;
    unsigned right;
    unsigned left;
    bool narrow;
    unsigned char scale[16];  // narrow fields: value to 0..255

    explicit Channel(uint32_t m) : mask(m), right(0), left(0), narrow(false), scale() {
        if (m == 0) return;
        unsigned top = 31, low = 0;
        while ((m >> top) == 0) --top;
        while (((m >> low) & 1u) == 0) ++low;
        if (top - low + 1 < kNarrowBits) {
            narrow = true;
            right = low;
            const unsigned max = m >> low;
            for (unsigned v = 0; v <= max; ++v) scale[v] = static_cast<unsigned char>((v * 255 + max / 2) / max);
        } else if (top >= 7) {
            right = top - 7;
        } else {
            left = 7 - top;
        }
    }
    unsigned char of(uint32_t v) const {
        const uint32_t field = (v & mask) >> right;
        if (narrow) return scale[field];
        return static_cast<unsigned char>((field << left) & 0xFF);
    }
};

const unsigned kLowByte = 0xFF;

// Wide paths: four to eight pixels a step with SSSE3 byte shuffles, taken
// when the processor has them; the scalar loops below do the rest of a row
// and everything elsewhere. Both give the same bytes: the wide paths apply
// the same mask, shifts and low-byte cut to every lane, and never write
// past the row's 3 x width bytes (rows may lie back to back).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OZU_WIDE_ROWS 1

using ozu::have_ssse3;

__attribute__((target("ssse3"))) inline __m128i scale_table(const Channel& c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.scale));
}

template <bool kNarrow>
__attribute__((target("ssse3"))) unsigned bitfield16_wide(const unsigned char* src, unsigned char* dst, unsigned width,
                                                          const Channel& r, const Channel& g, const Channel& b) {
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i rm = _mm_set1_epi16(static_cast<short>(r.mask)), gm = _mm_set1_epi16(static_cast<short>(g.mask)),
                  bm = _mm_set1_epi16(static_cast<short>(b.mask));
    const __m128i rr = _mm_cvtsi32_si128(static_cast<int>(r.right)), rl = _mm_cvtsi32_si128(static_cast<int>(r.left));
    const __m128i gr = _mm_cvtsi32_si128(static_cast<int>(g.right)), gl = _mm_cvtsi32_si128(static_cast<int>(g.left));
    const __m128i br = _mm_cvtsi32_si128(static_cast<int>(b.right)), bl = _mm_cvtsi32_si128(static_cast<int>(b.left));
    // Narrow fields: their value (below 16, the lane's other bytes 0) picks
    // its scaled byte from the table, and 0 stays 0. The loop without them
    // is the plain one (kNarrow false).
    const __m128i rs = scale_table(r), gs = scale_table(g), bs = scale_table(b);
    const bool rn = kNarrow && r.narrow, gn = kNarrow && g.narrow, bn = kNarrow && b.narrow;
    const __m128i rg_head = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i b_head = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i rg_tail = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b_tail = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    unsigned j = 0;
    for (; j + 8 <= width; j += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * j));
        __m128i vr = _mm_and_si128(_mm_sll_epi16(_mm_srl_epi16(_mm_and_si128(v, rm), rr), rl), low);
        __m128i vg = _mm_and_si128(_mm_sll_epi16(_mm_srl_epi16(_mm_and_si128(v, gm), gr), gl), low);
        __m128i vb = _mm_and_si128(_mm_sll_epi16(_mm_srl_epi16(_mm_and_si128(v, bm), br), bl), low);
        if (rn) vr = _mm_shuffle_epi8(rs, vr);
        if (gn) vg = _mm_shuffle_epi8(gs, vg);
        if (bn) vb = _mm_shuffle_epi8(bs, vb);
        __m128i rg = _mm_or_si128(vr, _mm_slli_epi16(vg, 8));
        __m128i bb = _mm_packus_epi16(vb, vb);
        __m128i head = _mm_or_si128(_mm_shuffle_epi8(rg, rg_head), _mm_shuffle_epi8(bb, b_head));
        __m128i tail = _mm_or_si128(_mm_shuffle_epi8(rg, rg_tail), _mm_shuffle_epi8(bb, b_tail));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * j), head);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * j + 16), tail);
    }
    return j;
}

template <bool kNarrow>
__attribute__((target("ssse3"))) unsigned bitfield32_wide(const unsigned char* src, unsigned char* dst, unsigned width,
                                                          const Channel& r, const Channel& g, const Channel& b) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i rm = _mm_set1_epi32(static_cast<int>(r.mask)), gm = _mm_set1_epi32(static_cast<int>(g.mask)),
                  bm = _mm_set1_epi32(static_cast<int>(b.mask));
    const __m128i rr = _mm_cvtsi32_si128(static_cast<int>(r.right)), rl = _mm_cvtsi32_si128(static_cast<int>(r.left));
    const __m128i gr = _mm_cvtsi32_si128(static_cast<int>(g.right)), gl = _mm_cvtsi32_si128(static_cast<int>(g.left));
    const __m128i br = _mm_cvtsi32_si128(static_cast<int>(b.right)), bl = _mm_cvtsi32_si128(static_cast<int>(b.left));
    // Narrow fields: their value (below 16, the lane's other bytes 0) picks
    // its scaled byte from the table, and 0 stays 0. The loop without them
    // is the plain one (kNarrow false).
    const __m128i rs = scale_table(r), gs = scale_table(g), bs = scale_table(b);
    const bool rn = kNarrow && r.narrow, gn = kNarrow && g.narrow, bn = kNarrow && b.narrow;
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    unsigned j = 0;
    // 4 pixels a step, 16 bytes stored for their 12: 2 more pixels must
    // follow inside the row.
    for (; j + 6 <= width; j += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * j));
        __m128i vr = _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(_mm_and_si128(v, rm), rr), rl), low);
        __m128i vg = _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(_mm_and_si128(v, gm), gr), gl), low);
        __m128i vb = _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(_mm_and_si128(v, bm), br), bl), low);
        if (rn) vr = _mm_shuffle_epi8(rs, vr);
        if (gn) vg = _mm_shuffle_epi8(gs, vg);
        if (bn) vb = _mm_shuffle_epi8(bs, vb);
        __m128i rgb = _mm_or_si128(vr, _mm_or_si128(_mm_slli_epi32(vg, 8), _mm_slli_epi32(vb, 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * j), _mm_shuffle_epi8(rgb, pick));
    }
    return j;
}
#endif

// Each routine converts pixels first..width-1 of a row.
void bitfield16_row(const unsigned char* src, unsigned char* dst, unsigned width, const Channel& r, const Channel& g,
                    const Channel& b) {
    unsigned j = 0;
#ifdef OZU_WIDE_ROWS
    if (have_ssse3())
        j = r.narrow || g.narrow || b.narrow ? bitfield16_wide<true>(src, dst, width, r, g, b)
                                             : bitfield16_wide<false>(src, dst, width, r, g, b);
#endif
    for (; j < width; ++j) {
        uint32_t v = static_cast<uint32_t>(src[2 * j]) | static_cast<uint32_t>(src[2 * j + 1]) << 8;
        dst[3 * j] = r.of(v);
        dst[3 * j + 1] = g.of(v);
        dst[3 * j + 2] = b.of(v);
    }
}

void bitfield32_row(const unsigned char* src, unsigned char* dst, unsigned width, const Channel& r, const Channel& g,
                    const Channel& b) {
    unsigned j = 0;
#ifdef OZU_WIDE_ROWS
    if (have_ssse3())
        j = r.narrow || g.narrow || b.narrow ? bitfield32_wide<true>(src, dst, width, r, g, b)
                                             : bitfield32_wide<false>(src, dst, width, r, g, b);
#endif
    for (; j < width; ++j) {
        const unsigned char* s = src + 4 * j;
        uint32_t v = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                     static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
        dst[3 * j] = r.of(v);
        dst[3 * j + 1] = g.of(v);
        dst[3 * j + 2] = b.of(v);
    }
}

std::size_t stored_row_bytes(int bits, unsigned width) {
    return static_cast<std::size_t>(ozu::stored_row_bytes(static_cast<unsigned>(bits), width));
}

// The three channels of 16- or 32-bit pixels. A 16-bit pixel has only bits
// 0 to 15. A zero 32-bit mask takes the pixel's first byte.
struct Channels {
    Channel r, g, b;
    Channels(unsigned long red, unsigned long green, unsigned long blue, int bits)
        : r(pick(red, bits)), g(pick(green, bits)), b(pick(blue, bits)) {}
    static Channel pick(unsigned long m, int bits) {
        const uint32_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        const uint32_t zero_mask = bits == 16 ? 0 : kLowByte;
        uint32_t mask = static_cast<uint32_t>(m & limit);
        return Channel(mask != 0 ? mask : zero_mask);
    }
    void row(int bits, const unsigned char* src, unsigned char* dst, unsigned width) const {
        if (bits == 16) bitfield16_row(src, dst, width, r, g, b);
        else bitfield32_row(src, dst, width, r, g, b);
    }
};

bool read_24bit_rows(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    const unsigned width = buffer->Width();
    // The file's rows follow the stored-row rule whatever the buffer's own
    // stride. Pixels and padding in one read; the last row needs no padding,
    // and a row cut inside its padding is whole (the next row fails).
    const std::size_t pixels = static_cast<std::size_t>(ozu::packed_row_bytes(24, width));
    const std::size_t stored = static_cast<std::size_t>(ozu::stored_row_bytes(24, width));
    auto swap = [width](const unsigned char* s, unsigned char* d) { ozu::swap24_row(s, d, width); };
    return ozu::read_uncompressed_rows(f, buffer, callback, top_down, stored, pixels, swap, ozu::InPlace::kConvert);
}

}  // namespace

// `src` is not const: the host-facing signature has it so.
// NOLINTNEXTLINE(readability-non-const-parameter)
int Bitfield2RGB(unsigned char* src, unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                 int bits, unsigned stride, unsigned width, unsigned count, unsigned char* dst) {
    if (bits != 16 && bits != 32) return 0;
    const Channels channels(red_mask, green_mask, blue_mask, bits);
    const std::size_t src_row = stored_row_bytes(bits, width);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* s = src + src_row * i;
        unsigned char* d = dst + static_cast<std::size_t>(stride) * (count - 1 - i);
        channels.row(bits, s, d, width);
    }
    return 0;
}

bool read_RGB_data(FILE* f, BitmapBuffer* buffer, unsigned long red_mask, unsigned long green_mask,
                   unsigned long blue_mask, int bits, progress_callback* callback, bool top_down) {
    if (bits == 24) return read_24bit_rows(f, buffer, callback, top_down);
    if (bits != 16 && bits != 32) return false;

    // A row is whole with its pixels; the last one needs no padding. The
    // channels are worked out once for the image, as Bitfield2RGB does for
    // each call.
    const unsigned width = buffer->Width();
    const std::size_t stored = stored_row_bytes(bits, width);
    const std::size_t pixels = static_cast<std::size_t>(ozu::packed_row_bytes(static_cast<unsigned>(bits), width));
    const Channels channels(red_mask, green_mask, blue_mask, bits);
    auto take_apart = [&channels, bits, width](const unsigned char* s, unsigned char* d) {
        channels.row(bits, s, d, width);
    };
    return ozu::read_uncompressed_rows(f, buffer, callback, top_down, stored, pixels, take_apart);
}
