#include "jpeg_stream.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <new>

namespace ozu {

// Plain data only: it lives across the jumps. The error manager comes first
// so that libjpeg's pointer to it is a pointer to the session.
struct JpegSession {
    jpeg_error_mgr errors;
    jmp_buf jump;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct cinfo;
    bool created;
    bool cmyk;
};

namespace {

// Progressive streams cost a pass over the whole image for each scan: a
// stream of thousands of tiny scans would keep the host busy for minutes.
// Real encoders write about ten.
const int kMaxScans = 1000;

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegSession*>(cinfo->err)->jump, 1);
}

// Warnings that mean lost pixels (a stream cut short, damaged entropy-coded
// data) fail the read, as damaged pixel data does anywhere in the reader;
// libjpeg would go on and fill the rest grey. Those about the stream's
// wrapping (stray bytes before a marker, data after the image, odd APPn
// segments) leave every pixel intact and are let pass.
bool loses_pixels(int code) {
    switch (code) {
    case JWRN_JPEG_EOF: case JWRN_HIT_MARKER: case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC: case JWRN_NOT_SEQUENTIAL: case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

extern "C" void on_jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0 && loses_pixels(cinfo->err->msg_code)) on_jpeg_error(cinfo);
}

extern "C" void on_jpeg_scan(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) on_jpeg_error(cinfo);
}

bool read_header(JpegSession* s, FILE* f) {
    if (setjmp(s->jump)) return false;
    s->created = true;  // destroying a half-made session is safe, leaking it is not
    jpeg_create_decompress(&s->cinfo);
    s->progress.progress_monitor = on_jpeg_scan;
    s->cinfo.progress = &s->progress;
    jpeg_stdio_src(&s->cinfo, f);
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return false;
    const J_COLOR_SPACE space = s->cinfo.jpeg_color_space;
    s->cmyk = space == JCS_CMYK || space == JCS_YCCK;
    s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : JCS_RGB;
    return true;
}

bool start_decoding(JpegSession* s) {
    if (setjmp(s->jump)) return false;
    if (jpeg_start_decompress(&s->cinfo) == FALSE) return false;
    return s->cinfo.output_components == (s->cmyk ? 4 : 3);
}

bool read_row(JpegSession* s, unsigned char* row) {
    if (setjmp(s->jump)) return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&s->cinfo, rows, 1) == 1;
}

}  // namespace

void cmyk_to_rgb(const unsigned char* src, unsigned char* dst, unsigned width) {
    for (unsigned x = 0; x < width; ++x, src += 4, dst += 3) {
        const unsigned k = src[3];
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<unsigned char>((src[c] * k + 127) / 255);
    }
}

JpegReader::JpegReader(FILE* f) : m_session(new (std::nothrow) JpegSession()), m_f(f) {
    if (m_session == nullptr) return;
    m_session->cinfo.err = jpeg_std_error(&m_session->errors);
    m_session->errors.error_exit = on_jpeg_error;
    m_session->errors.emit_message = on_jpeg_message;
}

JpegReader::~JpegReader() {
    if (m_session == nullptr) return;
    if (m_session->created) jpeg_destroy_decompress(&m_session->cinfo);
    delete m_session;
}

bool JpegReader::open() { return m_session != nullptr && !m_session->created && read_header(m_session, m_f); }

unsigned JpegReader::width() const { return m_session != nullptr ? m_session->cinfo.image_width : 0; }
unsigned JpegReader::height() const { return m_session != nullptr ? m_session->cinfo.image_height : 0; }

bool JpegReader::start() {
    if (m_session == nullptr || !m_session->created || !start_decoding(m_session)) return false;
    if (m_session->cmyk) {
        m_cmyk.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(width()) * 4]);
        if (m_cmyk == nullptr) return false;
    }
    return true;
}

bool JpegReader::next_row(unsigned char* row) {
    if (m_session == nullptr) return false;
    if (!m_session->cmyk) return read_row(m_session, row);
    if (!read_row(m_session, m_cmyk.get())) return false;
    cmyk_to_rgb(m_cmyk.get(), row, width());
    return true;
}

}  // namespace ozu
