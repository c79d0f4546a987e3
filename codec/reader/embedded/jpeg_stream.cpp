#include "jpeg_stream.h"

#include "read_rows.h"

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
    bool multi_scan;        // every coefficient kept until the last scan
    StreamFailure failure;  // why the last jump was made
    StreamLimits limits;
    // While start() takes a multi-scan stream in whole: the scan last seen,
    // calls of the monitor since the last poll, and where progress goes.
    bool taking_scans;
    int scan_seen;
    unsigned calls;
    ReadProgress* report;
    // The stream's bytes, read as libjpeg's stdio source reads them, with a
    // poll for a request to stop every kPollEveryBytes: segments before the
    // image (APPn, comments) can go on for ever, and libjpeg's monitor is
    // not called while it reads them.
    jpeg_source_mgr source;
    FILE* file;
    bool started_file;
    uint64_t since_poll;
    JOCTET buffer[4096];
};

namespace {

// A poll for a request to stop every this many rows of blocks of a scan,
// besides one at the start of each scan: a scan of the largest image has
// 5000 of them and takes a fraction of a second.
const unsigned kPollEveryRows = 64;

JpegSession* session_of(j_common_ptr cinfo) { return reinterpret_cast<JpegSession*>(cinfo->err); }

[[noreturn]] void stop(JpegSession* s, StreamFailure why) {
    if (s->failure == StreamFailure::kNone) s->failure = why;
    longjmp(s->jump, 1);
}

extern "C" void on_jpeg_error(j_common_ptr cinfo) {
    const int code = cinfo->err->msg_code;
    const bool memory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    stop(session_of(cinfo), memory ? StreamFailure::kTooLarge : StreamFailure::kDamaged);
}

// Warnings that mean lost pixels (a stream cut short, damaged entropy-coded
// data) fail the read, as damaged pixel data does anywhere in the reader;
// libjpeg would go on and fill the rest grey. Those about the stream's
// wrapping (stray bytes before a marker, data after the image, odd APPn
// segments) leave every pixel intact and are let pass.
bool loses_pixels(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
    }
}

extern "C" void on_jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0 && loses_pixels(cinfo->err->msg_code)) on_jpeg_error(cinfo);
}

// Called by libjpeg for every row of blocks it takes in while start() reads
// a multi-scan stream (and for output rows, which decode_rows reports
// itself). Each new scan must stay within the bounds; progress follows
// libjpeg's own estimate of the rows of blocks still to come.
extern "C" void on_jpeg_progress(j_common_ptr common) {
    JpegSession* s = session_of(common);
    if (!s->taking_scans) return;
    const j_decompress_ptr cinfo = &s->cinfo;
    bool poll = ++s->calls >= kPollEveryRows;
    if (cinfo->input_scan_number != s->scan_seen) {
        s->scan_seen = cinfo->input_scan_number;
        poll = true;
        const uint64_t pixels = static_cast<uint64_t>(cinfo->image_width) * cinfo->image_height;
        if (s->scan_seen > s->limits.scans || static_cast<uint64_t>(s->scan_seen) * pixels > s->limits.scan_pixels)
            stop(s, StreamFailure::kTooLarge);
    }
    if (s->report == nullptr) return;
    const long limit = s->progress.pass_limit;
    const unsigned units = cinfo->image_height;
    uint64_t k = limit > 0 ? static_cast<uint64_t>(s->progress.pass_counter) * units / static_cast<uint64_t>(limit) : 0;
    if (k >= units) k = units - 1;
    if (!s->report->after_row(k)) stop(s, StreamFailure::kCancelled);
    if (poll) {
        s->calls = 0;
        if (!s->report->poll()) stop(s, StreamFailure::kCancelled);
    }
}

const uint64_t kPollEveryBytes = 4u << 20;

extern "C" void on_source_init(j_decompress_ptr cinfo) {
    session_of(reinterpret_cast<j_common_ptr>(cinfo))->started_file = true;
}

extern "C" boolean on_source_fill(j_decompress_ptr cinfo) {
    JpegSession* s = session_of(reinterpret_cast<j_common_ptr>(cinfo));
    std::size_t got = std::fread(s->buffer, 1, sizeof s->buffer, s->file);
    s->since_poll += got;
    if (s->since_poll >= kPollEveryBytes && s->report != nullptr) {
        s->since_poll = 0;
        if (!s->report->poll()) stop(s, StreamFailure::kCancelled);
    }
    if (got == 0) {
        // As libjpeg's own source: an empty stream is an error, a stream
        // cut short ends in an inserted end-of-image marker, with a warning.
        if (s->started_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = static_cast<JOCTET>(0xFF);
        s->buffer[1] = static_cast<JOCTET>(JPEG_EOI);
        got = 2;
    }
    s->source.next_input_byte = s->buffer;
    s->source.bytes_in_buffer = got;
    s->started_file = false;
    return TRUE;
}

extern "C" void on_source_skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0) return;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        on_source_fill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

extern "C" void on_source_term(j_decompress_ptr) {}

void use_polled_source(JpegSession* s, FILE* f) {
    s->file = f;
    s->source.init_source = on_source_init;
    s->source.fill_input_buffer = on_source_fill;
    s->source.skip_input_data = on_source_skip;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = on_source_term;
    s->source.bytes_in_buffer = 0;
    s->source.next_input_byte = nullptr;
    s->cinfo.src = &s->source;
}

uint64_t round_up(uint64_t n, uint64_t step) { return step == 0 ? n : (n + step - 1) / step * step; }

// The coefficients libjpeg keeps for a multi-scan stream: a block of 64 for
// every 8 x 8 samples of every component, rounded up to whole MCUs.
uint64_t coefficient_bytes(const jpeg_decompress_struct& c) {
    uint64_t blocks = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        blocks += round_up(comp.width_in_blocks, static_cast<uint64_t>(comp.h_samp_factor)) *
                  round_up(comp.height_in_blocks, static_cast<uint64_t>(comp.v_samp_factor));
    }
    return blocks * DCTSIZE2 * sizeof(JCOEF);
}

bool read_header(JpegSession* s, FILE* f, ReadProgress* polls) {
    if (setjmp(s->jump)) return false;
    s->report = polls;
    s->created = true;  // destroying a half-made session is safe, leaking it is not
    jpeg_create_decompress(&s->cinfo);
    s->progress.progress_monitor = on_jpeg_progress;
    s->cinfo.progress = &s->progress;
    use_polled_source(s, f);
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return false;
    s->multi_scan = s->cinfo.progressive_mode != FALSE || s->cinfo.comps_in_scan < s->cinfo.num_components;
    const J_COLOR_SPACE space = s->cinfo.jpeg_color_space;
    s->cmyk = space == JCS_CMYK || space == JCS_YCCK;
    s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : JCS_RGB;
    return true;
}

// A multi-scan stream is taken in whole here, under the monitor's bounds.
bool start_decoding(JpegSession* s, ReadProgress* report) {
    if (setjmp(s->jump)) {
        s->taking_scans = false;
        return false;
    }
    s->report = report;
    s->taking_scans = s->multi_scan;
    const bool started = jpeg_start_decompress(&s->cinfo) != FALSE;
    s->taking_scans = false;
    return started && s->cinfo.output_components == (s->cmyk ? 4 : 3);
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

JpegReader::JpegReader(FILE* f, const StreamLimits& limits) : m_session(new (std::nothrow) JpegSession()), m_f(f) {
    if (m_session == nullptr) return;
    m_session->limits = limits;
    m_session->cinfo.err = jpeg_std_error(&m_session->errors);
    m_session->errors.error_exit = on_jpeg_error;
    m_session->errors.emit_message = on_jpeg_message;
}

JpegReader::~JpegReader() {
    if (m_session == nullptr) return;
    if (m_session->created) jpeg_destroy_decompress(&m_session->cinfo);
    delete m_session;
}

bool JpegReader::open(ReadProgress* polls) {
    return m_session != nullptr && !m_session->created && read_header(m_session, m_f, polls);
}

unsigned JpegReader::width() const { return m_session != nullptr ? m_session->cinfo.image_width : 0; }
unsigned JpegReader::height() const { return m_session != nullptr ? m_session->cinfo.image_height : 0; }

bool JpegReader::limit_memory(uint64_t image_bytes) {
    if (m_session == nullptr || !m_session->created) return false;
    const uint64_t allowed = m_session->limits.memory_for(image_bytes);
    if (m_session->multi_scan && coefficient_bytes(m_session->cinfo) > allowed) {
        m_session->failure = StreamFailure::kTooLarge;
        return false;
    }
    // What the estimate leaves out (tables, rows) is bounded by libjpeg
    // itself: beyond this it fails with a memory error.
    m_session->cinfo.mem->max_memory_to_use = static_cast<long>(allowed);
    return true;
}

unsigned JpegReader::units_before_rows() const { return m_session != nullptr && m_session->multi_scan ? height() : 0; }

bool JpegReader::start(ReadProgress* progress) {
    if (m_session == nullptr || !m_session->created) return false;
    if (!start_decoding(m_session, progress)) {
        if (m_session->failure == StreamFailure::kNone) m_session->failure = StreamFailure::kDamaged;
        return false;
    }
    if (m_session->cmyk) {
        m_cmyk.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(width()) * 4]);
        if (m_cmyk == nullptr) {
            m_session->failure = StreamFailure::kTooLarge;
            return false;
        }
    }
    return true;
}

StreamFailure JpegReader::failure() const {
    if (m_session == nullptr) return StreamFailure::kTooLarge;
    return m_session->failure == StreamFailure::kNone ? StreamFailure::kDamaged : m_session->failure;
}

bool JpegReader::next_row(unsigned char* row) {
    if (m_session == nullptr) return false;
    if (!m_session->cmyk) return read_row(m_session, row);
    if (!read_row(m_session, m_cmyk.get())) return false;
    cmyk_to_rgb(m_cmyk.get(), row, width());
    return true;
}

}  // namespace ozu
