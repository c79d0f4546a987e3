// A JPEG stream read row by row through libjpeg, as 8-bit red, green, blue.
// libjpeg reports errors through error_exit, which here jumps back by
// longjmp: only the functions of this file set the jump target, and each
// owns nothing with a destructor, so a jump never skips one. JpegReader owns
// the session around them.
#ifndef OZU_JPEG_STREAM_H
#define OZU_JPEG_STREAM_H

#include <cstdio>
#include <memory>

namespace ozu {

struct JpegSession;

class JpegReader {
public:
    explicit JpegReader(FILE* f);
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the stream's header; false for a stream that is not JPEG or is
    // corrupt.
    bool open();
    unsigned width() const;
    unsigned height() const;
    // Starts decoding (a progressive stream is taken in whole here).
    bool start();
    static unsigned passes() { return 1; }
    // The next row into `row` (3 * width bytes).
    bool next_row(unsigned char* row);

private:
    JpegSession* m_session;
    FILE* m_f;
    std::unique_ptr<unsigned char[]> m_cmyk;  // one row of four-channel samples
};

// CMYK samples as Adobe applications store them (inverted: 255 is no ink)
// to red, green, blue: each colour channel times the black one, / 255 rounded.
void cmyk_to_rgb(const unsigned char* src, unsigned char* dst, unsigned width);

}  // namespace ozu

#endif
