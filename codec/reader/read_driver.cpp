// The reader's entry point: opens the file, parses the headers, judges them
// (check_header), reads the masks and the colour table, makes the buffer and
// runs the decoder that fits the file. The steps say which rule ended the
// read; read_BMP_file reports it, once.
#include "bmp_codec.h"
#include "bmp_header.h"
#include "embedded_image.h"
#include "error_text.h"
#include "field_io.h"
#include "file_handle.h"
#include "read_layout.h"
#include "read_result.h"
#include "rows64.h"
#include "status.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

using ozu::Decoder;
using ozu::Reason;

// The masks stored between the header and the colour table (an alpha mask
// among them is read and not used).
bool read_file_masks(FILE* f, ozu::ReadPlan* plan) {
    if (!ozu::seek_to(f, plan->masks_at)) return false;
    for (unsigned i = 0; i < plan->file_masks; ++i) {
        unsigned int mask = 0;
        if (!read_uint32(&mask, f)) return false;
        if (i < 3) plan->masks[i] = mask;
    }
    return true;
}

// The masks the file stores, then the colour table.
Reason read_masks_and_table(FILE* f, ozu::ReadPlan* plan, ozu_palette* palette) {
    if (plan->file_masks > 0 && !read_file_masks(f, plan)) return Reason::kMasksCut;
    if (!ozu::seek_to(f, plan->table_at) ||
        !ozu::read_palette(f, static_cast<uint64_t>(plan->colors), plan->entry_size, *palette))
        return Reason::kPaletteCut;
    return Reason::kRead;
}

BitmapBuffer* make_buffer(const ozu::ReadPlan& plan, int resolution, ozu_palette* palette) {
    try {
        return new BitmapBuffer(plan.width, plan.height, plan.row_size, plan.format, resolution, plan.colors, palette,
                                false);
    } catch (...) {
        return nullptr;
    }
}

// Runs the decoder of the plan; false when the pixel data could not be
// read. Kinds without a decoder here never get this far.
bool run_decoder(FILE* f, BitmapBuffer* image, const ozu::ReadPlan& plan, progress_callback* callback) {
    const bool top_down = plan.top_down;
    switch (plan.decoder) {
    case Decoder::kIndexed: return read_data(f, image, plan.bpp, callback, top_down);
    case Decoder::kTrueColour: {
        const bool no_masks = plan.bpp == 24;
        return read_RGB_data(f, image, no_masks ? 0 : plan.masks[0], no_masks ? 0 : plan.masks[1],
                             no_masks ? 0 : plan.masks[2], plan.bpp, callback, top_down);
    }
    case Decoder::kRLE8: return read_data_RLE8(f, image, callback, top_down);
    case Decoder::kRLE4: return read_data_RLE4(f, image, callback, top_down);
    case Decoder::kRLE24: return read_data_RLE24(f, image, callback, top_down);
    case Decoder::kRows64: return read_64BIT_data(f, image, callback, top_down);
    case Decoder::kEmbedded:
    case Decoder::kRefused: break;
    }
    return false;
}

// The read of an opened file, step by step, up to the rule that ends it.
// `*buffer` is set as soon as the buffer exists.
ozu::ReadResult read_opened(ozu::File& file, uint64_t file_size, BitmapBuffer** buffer, progress_callback* callback) {
    FILE* f = file.get();
    ozu::BmpHeader header;
    if (!ozu::read_bmp_header(f, file_size, &header)) return ozu::result_of(Reason::kNoBitmapHeader);
    ozu::ReadPlan plan;
    const ozu::ReadResult judged = ozu::check_header(header, &plan);
    if (judged.refused()) return judged;
    // A PNG or JPEG stream has its own layout and is checked before a buffer exists.
    if (plan.decoder == Decoder::kEmbedded) {
        const ozu::EmbeddedFile what{header.compression, plan.width, plan.height, header.resolution,
                                     header.offset != 0 ? header.offset : header.header_end()};
        return ozu::read_embedded_image(file, what, buffer, callback);
    }

    ozu_palette palette;
    const Reason before_table = read_masks_and_table(f, &plan, &palette);
    if (before_table != Reason::kRead) return ozu::result_of(before_table);

    // Without an offset the pixels follow every table entry the file holds.
    const uint64_t start = header.offset != 0 ? header.offset : ozu::pixels_behind_table(plan);
    if (!ozu::seek_to(f, start)) return ozu::result_of(Reason::kPixelsUnreachable);
    // Uncompressed rows have a known size: a file too short to hold them is
    // refused before any memory is taken for it.
    const uint64_t needed = ozu::uncompressed_bytes(plan);
    if (needed > 0 && start + needed > file_size) return ozu::result_of(Reason::kPixelsCut);

    BitmapBuffer* image = make_buffer(plan, header.resolution, &palette);
    if (image == nullptr) return ozu::result_of(Reason::kNoMemory);
    *buffer = image;

    if (plan.decoder == Decoder::kRefused) return ozu::result_of(Reason::kIndexedCompression);
    if (!run_decoder(f, image, plan, callback)) return ozu::result_of(Reason::kRowsUnreadable);
    return ozu::result_of(Reason::kRead);
}

// A read that a request to stop ended or cut short (also one that failed
// while it waited for a pipe) is a cancelled one, not a damaged file. A
// stream that cannot be reached or is not of the header's size is refused
// whatever the host asked.
bool heeds_stop(Reason reason) { return reason != Reason::kStreamUnreachable && reason != Reason::kStreamSizeMismatch; }

}  // namespace

int read_BMP_file(char* path, BitmapBuffer** buffer, progress_callback* callback) {
    uint64_t file_size = 0;
    // The stream's buffer, the size a file's block usually is; given to it
    // before the first read, so that the stream does not ask the file's
    // block size to make one of its own. It outlives the stream.
    char stream_buffer[4096];
    ozu::File file(ozu::open_for_reading(path, &file_size, callback));
    if (!file) {
        const std::string why = ozu::error_text(errno);
        const ozu::ReadResult failed = ozu::result_of(Reason::kOpenFailed);
        ozuInfo(failed.key, ozu::reason_name(failed.reason));
        ozuError(failed.key, why.c_str());
        return failed.code;
    }
    setvbuf(file.get(), stream_buffer, _IOFBF, sizeof stream_buffer);
    ozu::ReadResult result = read_opened(file, file_size, buffer, callback);
    // The file is closed before anything is reported.
    file.close();
    if (callback != nullptr && !callback->keep_going && heeds_stop(result.reason))
        result = ozu::result_of(Reason::kCancelled);
    if (result.key != nullptr) {
        // Which rule refused the file, for whoever reads the log.
        ozuInfo(result.key, ozu::reason_name(result.reason));
        ozuError(result.key, std::strcmp(result.key, ozu::kKeyReadFile) == 0 ? path : nullptr);
    }
    return result.code;
}
