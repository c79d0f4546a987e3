// One run-length decoder (RLE8, or RLE4 when built with OZU_FUZZ_RLE4) on a
// small buffer, with the stream read from memory. Input: width byte, height
// byte, flags byte (bit 0 top-down, bit 1 grey buffer; in the RLE8 target
// bit 2 decodes as RLE24 into an RGB buffer instead, the same escapes with
// 3-byte pixels), then the stream.
//
// Properties: the decoder's answer and every pixel match the plain model in
// rle_reference.cpp, no row stays locked, and nothing is written outside the
// locked rows (the sanitizer sees that).
#include "bmp_codec.h"
#include "fuzz_check.h"
#include "rle_reference.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const unsigned kSideSpan = 64;  // sides from 1 to 64 pixels
const std::size_t kParameterBytes = 3;

#ifdef OZU_FUZZ_RLE4
const char* const kName = "RLE4";
bool decode(FILE* f, BitmapBuffer* b, bool top_down) { return read_data_RLE4(f, b, nullptr, top_down); }
bool model(const uint8_t* d, std::size_t n, ozu_fuzz::RleImage& i) { return ozu_fuzz::reference_rle4(d, n, i); }
const bool kHas24 = false;
#else
const char* const kName = "RLE8";
bool decode(FILE* f, BitmapBuffer* b, bool top_down) { return read_data_RLE8(f, b, nullptr, top_down); }
bool model(const uint8_t* d, std::size_t n, ozu_fuzz::RleImage& i) { return ozu_fuzz::reference_rle8(d, n, i); }
const bool kHas24 = true;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) return 0;
    unsigned width = kMinSide + data[0] % kSideSpan;
    unsigned height = kMinSide + data[1] % kSideSpan;
    bool top_down = (data[2] & 1) != 0;
    bool rle24 = kHas24 && (data[2] & 4) != 0;
    bool grey = !rle24 && (data[2] & 2) != 0;
    const char* name = rle24 ? "RLE24" : kName;
    const uint8_t* stream = data + kParameterBytes;
    std::size_t length = size - kParameterBytes;

    // fmemopen refuses an empty buffer; an empty stream is read from a one-byte
    // buffer positioned at its end.
    static const uint8_t kEmpty[1] = {0};
    FILE* f = length > 0 ? fmemopen(const_cast<uint8_t*>(stream), length, "rb")
                         : fmemopen(const_cast<uint8_t*>(kEmpty), 1, "rb");
    if (f == nullptr) return 0;
    if (length == 0) fgetc(f);

    ozu_palette palette;
    const ImageFormat format = rle24 ? IF_RGB : grey ? IF_Gray : IF_Indexed;
    const unsigned stride = rle24 ? 3 * width : width;
    BitmapBuffer buffer(width, height, stride, format, 72, format == IF_Indexed ? 16 : 0, &palette, false);
    bool answer = rle24 ? read_data_RLE24(f, &buffer, nullptr, top_down) : decode(f, &buffer, top_down);
    fclose(f);

    OZU_FUZZ_CHECK(buffer.LockedRows() == 0, "%s left %zu rows locked", name, buffer.LockedRows());
    ozu_fuzz::RleImage expected{width, height, grey, {}};
    bool expected_answer =
        rle24 ? ozu_fuzz::reference_rle24(stream, length, expected) : model(stream, length, expected);
    OZU_FUZZ_CHECK(answer == expected_answer, "%s answered %d, the model %d", name, answer, expected_answer);
    if (!answer) return 0;  // rows after a failure are discarded by the driver
    for (unsigned y = 0; y < height; ++y) {
        unsigned row = top_down ? y : height - 1 - y;
        const unsigned char* got = buffer.Row(row);
        for (unsigned x = 0; x < stride; ++x)
            OZU_FUZZ_CHECK(got[x] == expected.stored_rows[y][x],
                           "%s %ux%u%s%s: stored row %u byte %u is %u, expected %u", name, width, height,
                           top_down ? " top-down" : "", grey ? " grey" : "", y, x, got[x], expected.stored_rows[y][x]);
    }
    return 0;
}
