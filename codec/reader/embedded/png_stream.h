// A PNG stream read row by row through libpng, as 8-bit red, green, blue.
// libpng reports errors by longjmp: only the functions of this file set the
// jump target, and each owns nothing with a destructor, so a jump never
// skips one. PngReader owns the session around them.
#ifndef OZU_PNG_STREAM_H
#define OZU_PNG_STREAM_H

#include <cstdio>

namespace ozu {

struct PngSession;

class PngReader {
public:
    explicit PngReader(FILE* f);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the stream's header; false for a stream that is not PNG or is
    // corrupt.
    bool open();
    unsigned width() const;
    unsigned height() const;
    // Sets up the conversion and the decoder's own rows.
    bool start();
    // Interlaced streams are read in seven passes over all rows, each pass
    // adding its pixels to the rows of the one before.
    unsigned passes() const;
    // The next row of the current pass into `row` (3 * width bytes).
    bool next_row(unsigned char* row);

private:
    PngSession* m_session;
    FILE* m_f;
};

}  // namespace ozu

#endif
