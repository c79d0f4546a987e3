// The reader's entry point: opens the file, parses the headers, judges them
// (check_header), reads the masks and the colour table, makes the buffer and
// runs the decoder that fits the file.
#include "bmp_codec.h"
#include "bmp_header.h"
#include "embedded_image.h"
#include "error_text.h"
#include "file_handle.h"
#include "read_layout.h"
#include "rows64.h"
#include "status.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

using ozu::Decoder;
using ozu::kKeyOpenFile;
using ozu::kKeyReadFile;
using ozu::kKeyTooLarge;
using ozu::kKeyUnsupportedFile;
using ozu::kResultCancelled;
using ozu::kResultFailed;
using ozu::kResultNoFile;
using ozu::kResultOk;

// A stream already there is left as it is: a seek costs a system call.
bool seek_to(FILE* f, uint64_t at) {
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    const off_t here = ftello(f);
    return (here >= 0 && static_cast<uint64_t>(here) == at) || fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
}

// The masks stored between the header and the colour table (an alpha mask
// among them is read and not used).
bool read_file_masks(FILE* f, ozu::ReadPlan* plan) {
    if (!seek_to(f, plan->masks_at)) return false;
    for (unsigned i = 0; i < plan->file_masks; ++i) {
        unsigned char m[4];
        if (fread(m, sizeof m, 1, f) != 1) return false;
        if (i < 3) plan->masks[i] = uint32_t(m[0]) | uint32_t(m[1]) << 8 | uint32_t(m[2]) << 16 | uint32_t(m[3]) << 24;
    }
    return true;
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

}  // namespace

int read_BMP_file(char* path, BitmapBuffer** buffer, progress_callback* callback) {
    uint64_t file_size = 0;
    // The stream's buffer, the size a file's block usually is; given to it
    // before the first read, so that the stream does not ask the file's
    // block size to make one of its own. It outlives the stream.
    char stream_buffer[4096];
    ozu::File file(ozu::open_for_reading(path, &file_size, callback));
    if (!file) {
        ozuError(kKeyOpenFile, ozu::error_text(errno).c_str());
        return kResultNoFile;
    }
    FILE* f = file.get();
    setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);
    // Every refusal closes the file before it reports.
    auto refuse = [&file, callback](const char* key, const char* detail, int code) {
        file.close();
        // A read that a request to stop cut short (while it waited for a
        // pipe) is a cancelled one, not a damaged file.
        if (callback != nullptr && !callback->keep_going) return kResultCancelled;
        ozuError(key, detail);
        return code;
    };

    ozu::BmpHeader header;
    if (!ozu::read_bmp_header(f, file_size, &header)) return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    ozu::ReadPlan plan;
    if (const ozu::Refusal* r = ozu::check_header(header, &plan)) return refuse(r->key, nullptr, r->code);
    // A PNG or JPEG stream has its own layout and is checked before a buffer exists.
    if (plan.decoder == Decoder::kEmbedded) {
        const ozu::EmbeddedFile what{header.compression, plan.width, plan.height, header.resolution,
                                     header.offset != 0 ? header.offset : header.header_end()};
        return ozu::read_embedded_image(file, path, what, buffer, callback);
    }

    if (plan.file_masks > 0 && !read_file_masks(f, &plan)) return refuse(kKeyReadFile, path, kResultNoFile);
    ozu_palette palette;
    if (!seek_to(f, plan.table_at) ||
        !ozu::read_palette(f, static_cast<uint64_t>(plan.colors), plan.entry_size, palette))
        return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);

    // Without an offset the pixels follow every table entry the file holds.
    const uint64_t start = header.offset != 0 ? header.offset : ozu::pixels_behind_table(plan);
    if (!seek_to(f, start)) return refuse(kKeyReadFile, path, kResultFailed);
    // Uncompressed rows have a known size: a file too short to hold them is
    // refused before any memory is taken for it.
    const uint64_t needed = ozu::uncompressed_bytes(plan);
    if (needed > 0 && start + needed > file_size) return refuse(kKeyReadFile, path, kResultFailed);

    BitmapBuffer* image = make_buffer(plan, header.resolution, &palette);
    if (image == nullptr) return refuse(kKeyTooLarge, nullptr, kResultFailed);
    *buffer = image;

    if (plan.decoder == Decoder::kRefused) return refuse(kKeyUnsupportedFile, nullptr, kResultFailed);
    if (!run_decoder(f, image, plan, callback)) return refuse(kKeyReadFile, path, kResultFailed);

    // Decoders stop early, with success, when the host asked them to.
    const bool cancelled = callback != nullptr && !callback->keep_going;
    file.close();
    return cancelled ? kResultCancelled : kResultOk;
}
