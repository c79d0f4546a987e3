#include "png_stream.h"

#include "read_rows.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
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
    // Palette streams are read as indices and expanded here, so that an
    // index past the palette is seen (libpng would give black).
    bool indexed;
    int colours;
    png_color palette[256];
    unsigned pass;    // of the row next_row reads
    png_uint_32 row;  // within the pass
    // libpng's memory: what it holds now and may hold at most.
    uint64_t held;
    uint64_t allowed;
    bool over_limit;
    // Reading: a poll for a request to stop every kPollEveryBytes, since
    // one row can take a long stream (a deflate stream may pad itself out
    // with empty blocks).
    FILE* file;
    ReadProgress* report;
    uint64_t since_poll;
    bool cancelled;
};

namespace {

// Each block carries its size in front, so that its release is counted.
const std::size_t kBlockHeader = alignof(std::max_align_t);

extern "C" png_voidp on_png_malloc(png_structp png, png_alloc_size_t size) {
    PngSession* s = static_cast<PngSession*>(png_get_mem_ptr(png));
    if (size > s->allowed || s->held > s->allowed - size) {
        s->over_limit = true;
        return nullptr;
    }
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    s->held += size;
    return block + kBlockHeader;
}

extern "C" void on_png_free(png_structp png, png_voidp at) {
    if (at == nullptr) return;
    PngSession* s = static_cast<PngSession*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(at) - kBlockHeader;
    png_alloc_size_t size;
    std::memcpy(&size, block, sizeof size);
    s->held -= size;
    std::free(block);
}

extern "C" void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

const uint64_t kPollEveryBytes = 16u << 20;

extern "C" void on_png_read(png_structp png, png_bytep data, png_size_t length) {
    PngSession* s = static_cast<PngSession*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, s->file) != length) png_error(png, "Read Error");
    s->since_poll += length;
    if (s->since_poll < kPollEveryBytes || s->report == nullptr) return;
    s->since_poll = 0;
    if (!s->report->poll()) {
        s->cancelled = true;
        png_error(png, "stopped");
    }
}
// Warnings (unknown chunks, bad ancillary CRCs, ...) do not stop a read.
extern "C" void on_png_warning(png_structp, png_const_charp) {}

// Every kind of stream to red, green, blue at 8 bits: palettes (by
// read_row) and grey expanded, 16-bit samples cut to their high byte, alpha and transparency
// dropped. No gamma or colour-profile handling: samples are taken as stored.
void set_transforms(png_structp png, png_infop info) {
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    png_set_strip_alpha(png);
}

// Only the image matters: ancillary chunks (text, profiles, transparency,
// ...) are skipped unread instead of being kept in memory.
const png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
    "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";
const int kSkippedChunkCount = 18;

bool read_header(PngSession* s, FILE* f, ReadProgress* polls) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    s->report = polls;
    png_set_user_limits(s->png, kMaxSide, kMaxSide);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    s->file = f;
    png_set_read_fn(s->png, s, on_png_read);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    s->passes = png_get_interlace_type(s->png, s->info) == PNG_INTERLACE_NONE ? 1 : 7;
    return true;
}

// Sets up the conversion and the decoder's rows (sized by the width).
bool start_decoding(PngSession* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    set_transforms(s->png, s->info);
    if (png_set_interlace_handling(s->png) != s->passes) return false;
    png_read_update_info(s->png, s->info);
    s->indexed = png_get_color_type(s->png, s->info) == PNG_COLOR_TYPE_PALETTE;
    if (s->indexed) {
        png_colorp palette = nullptr;
        if (png_get_PLTE(s->png, s->info, &palette, &s->colours) == 0 || s->colours < 1 || s->colours > 256)
            return false;
        std::memcpy(s->palette, palette, sizeof(png_color) * static_cast<std::size_t>(s->colours));
    }
    const png_byte channels = s->indexed ? 1 : 3;
    if (png_get_bit_depth(s->png, s->info) != 8 || png_get_channels(s->png, s->info) != channels) return false;
    return png_get_rowbytes(s->png, s->info) == static_cast<png_size_t>(s->width) * channels;
}

// Indices at the start of `row` to red, green, blue in place, last pixel
// first so that no index is overwritten before it is read; false for an
// index the palette does not have (the stream is damaged: the format
// forbids it, and libpng's own check calls it an error).
bool expand_indices(const PngSession* s, unsigned char* row) {
    for (png_uint_32 i = s->width; i-- > 0;) {
        const unsigned index = row[i];
        if (index >= static_cast<unsigned>(s->colours)) return false;
        const png_color& c = s->palette[index];
        row[3 * i] = c.red;
        row[3 * i + 1] = c.green;
        row[3 * i + 2] = c.blue;
    }
    return true;
}

// Rows of a palette stream hold indices until their last pass.
bool read_row(PngSession* s, unsigned char* row) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_row(s->png, row, nullptr);
    const bool last_pass = s->pass + 1 == static_cast<unsigned>(s->passes);
    if (++s->row == s->height) {
        s->row = 0;
        ++s->pass;
    }
    return !s->indexed || !last_pass || expand_indices(s, row);
}

}  // namespace

// Until the image's size is known, enough for the header and the tables.
const uint64_t kHeaderMemory = 1u << 20;

PngReader::PngReader(FILE* f, const StreamLimits& limits)
    : m_session(new (std::nothrow) PngSession()), m_f(f), m_limits(limits) {
    if (m_session != nullptr) m_session->allowed = kHeaderMemory;
}

PngReader::~PngReader() {
    if (m_session == nullptr) return;
    if (m_session->png != nullptr) png_destroy_read_struct(&m_session->png, &m_session->info, nullptr);
    delete m_session;
}

bool PngReader::open(ReadProgress* polls) {
    if (m_session == nullptr || m_session->png != nullptr) return false;
    m_session->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, m_session, on_png_error, on_png_warning, m_session,
                                              on_png_malloc, on_png_free);
    if (m_session->png == nullptr) return false;
    m_session->info = png_create_info_struct(m_session->png);
    if (m_session->info == nullptr) return false;
    return read_header(m_session, m_f, polls);
}

bool PngReader::limit_memory(uint64_t image_bytes) {
    if (m_session == nullptr) return false;
    m_session->allowed = m_limits.memory_for(image_bytes);
    return true;
}

bool PngReader::start(ReadProgress* progress) {
    if (m_session == nullptr || m_session->png == nullptr) return false;
    m_session->report = progress;
    return start_decoding(m_session);
}

StreamFailure PngReader::failure() const {
    if (m_session == nullptr || m_session->over_limit) return StreamFailure::kTooLarge;
    return m_session->cancelled ? StreamFailure::kCancelled : StreamFailure::kDamaged;
}

unsigned PngReader::width() const { return m_session != nullptr ? m_session->width : 0; }
unsigned PngReader::height() const { return m_session != nullptr ? m_session->height : 0; }
unsigned PngReader::passes() const { return m_session != nullptr ? static_cast<unsigned>(m_session->passes) : 0; }

bool PngReader::next_row(unsigned char* row) { return m_session != nullptr && read_row(m_session, row); }

}  // namespace ozu
