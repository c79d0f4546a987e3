#include "png_stream.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace ozu {

// Plain data only: it lives across the jumps.
struct PngSession {
    png_structp png;
    png_infop info;
    png_uint_32 width;
    png_uint_32 height;
    int passes;
};

namespace {

extern "C" void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings (unknown chunks, bad ancillary CRCs, ...) do not stop a read.
extern "C" void on_png_warning(png_structp, png_const_charp) {}

// Every kind of stream to red, green, blue at 8 bits: palettes and grey
// expanded, 16-bit samples cut to their high byte, alpha and transparency
// dropped. No gamma or colour-profile handling: samples are taken as stored.
void set_transforms(png_structp png, png_infop info) {
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    png_set_strip_alpha(png);
}

// Only the image matters: ancillary chunks (text, profiles, transparency,
// ...) are skipped unread instead of being kept in memory.
const png_byte kSkippedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                  "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";
const int kSkippedChunkCount = 18;

bool read_header(PngSession* s, FILE* f) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_init_io(s->png, f);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    return true;
}

// Sets up the conversion and the decoder's rows (sized by the width).
bool start_decoding(PngSession* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    set_transforms(s->png, s->info);
    s->passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_bit_depth(s->png, s->info) != 8 || png_get_channels(s->png, s->info) != 3) return false;
    return png_get_rowbytes(s->png, s->info) == static_cast<png_size_t>(s->width) * 3;
}

bool read_row(PngSession* s, unsigned char* row) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_row(s->png, row, nullptr);
    return true;
}

}  // namespace

PngReader::PngReader(FILE* f) : m_session(new (std::nothrow) PngSession()), m_f(f) {}

PngReader::~PngReader() {
    if (m_session == nullptr) return;
    if (m_session->png != nullptr) png_destroy_read_struct(&m_session->png, &m_session->info, nullptr);
    delete m_session;
}

bool PngReader::open() {
    if (m_session == nullptr || m_session->png != nullptr) return false;
    m_session->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, m_session, on_png_error, on_png_warning);
    if (m_session->png == nullptr) return false;
    m_session->info = png_create_info_struct(m_session->png);
    if (m_session->info == nullptr) return false;
    return read_header(m_session, m_f);
}

bool PngReader::start() { return m_session != nullptr && m_session->png != nullptr && start_decoding(m_session); }

unsigned PngReader::width() const { return m_session != nullptr ? m_session->width : 0; }
unsigned PngReader::height() const { return m_session != nullptr ? m_session->height : 0; }
unsigned PngReader::passes() const { return m_session != nullptr ? static_cast<unsigned>(m_session->passes) : 0; }

bool PngReader::next_row(unsigned char* row) { return m_session != nullptr && read_row(m_session, row); }

}  // namespace ozu
