#include "read_layout.h"

#include "bmp_codec.h"
#include "row_size.h"
#include "status.h"

namespace ozu {

namespace {

const uint32_t kDefaultMasks16[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kDefaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// The Windows header sizes that carry PNG and JPEG streams.
bool embeds_stream(uint32_t header_size) {
    return header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 || header_size == 124;
}

bool indexed_depth(uint32_t bpp) { return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8; }
bool truecolour_depth(uint32_t bpp) { return bpp == 16 || bpp == 24 || bpp == 32; }

// Width and height within the limits, too large tested first: a side of 0
// with the other above the limit is too large.
Reason check_size(const BmpHeader& h, ReadPlan* plan) {
    uint32_t height = h.height;
    if (static_cast<int32_t>(height) < 0) {
        height = 0u - height;
        plan->top_down = true;
    }
    const uint64_t pixels = static_cast<uint64_t>(h.width) * height;
    if (h.width > kMaxSide) return Reason::kWidthTooLarge;
    if (height > kMaxSide) return Reason::kHeightTooLarge;
    if (pixels > kMaxPixels) return Reason::kTooManyPixels;
    if (h.width < kMinSide) return Reason::kWidthTooSmall;
    if (height < kMinSide) return Reason::kHeightTooSmall;
    plan->width = h.width;
    plan->height = height;
    return Reason::kRead;
}

// Indexed depths by compression. Other compressions get no decoder here: the
// driver refuses such a file only after its masks, palette and buffer, so
// that a file which also fails one of those steps gets that step's message
// key and result code, on which scripts may rely.
Decoder indexed_decoder(uint32_t compression) {
    switch (compression) {
    case kCompressionNone: return Decoder::kIndexed;
    case kCompressionRLE8: return Decoder::kRLE8;
    case kCompressionRLE4: return Decoder::kRLE4;
    default: return Decoder::kRefused;
    }
}

// OS/2 1.x knows 1, 4, 8 and 24 bits, uncompressed.
Reason core_decoder(uint32_t bpp, ReadPlan* plan) {
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return Reason::kCoreDepth;
    plan->decoder = bpp == 24 ? Decoder::kTrueColour : Decoder::kIndexed;
    return Reason::kRead;
}

// The decoder by depth, for every compression not judged by header kind.
Reason depth_decoder(const BmpHeader& h, ReadPlan* plan) {
    const uint32_t bpp = h.bpp, c = h.compression;
    if (indexed_depth(bpp)) plan->decoder = indexed_decoder(c);
    else if (truecolour_depth(bpp)) plan->decoder = Decoder::kTrueColour;
    else if (bpp == 64 && h.kind == HeaderKind::kWindows && c == kCompressionNone) plan->decoder = Decoder::kRows64;
    else return Reason::kDepthUnsupported;
    plan->bitfields = c == kCompressionBitfields || c == kCompressionAlphaBitfields;
    return Reason::kRead;
}

// The decoder by header kind, depth and compression, or the rule that
// refuses a depth the header kind cannot have or a compression no decoder
// reads.
Reason choose_decoder(const BmpHeader& h, ReadPlan* plan) {
    const uint32_t bpp = h.bpp, c = h.compression;
    if (h.kind == HeaderKind::kCore) return core_decoder(bpp, plan);
    if (h.kind == HeaderKind::kOs2) {
        if (c == kCompressionHuffman1D) return Reason::kHuffmanCompression;
        if (c == kCompressionRLE24) {
            plan->decoder = Decoder::kRLE24;
            return bpp == 24 ? Reason::kRead : Reason::kRle24Depth;
        }
        if (c == kCompressionPNG) return Reason::kOs2Stream;  // OS/2 embeds no streams
    } else if (c == kCompressionJPEG || c == kCompressionPNG) {
        plan->decoder = Decoder::kEmbedded;
        return embeds_stream(h.header_size) ? Reason::kRead : Reason::kStreamHeaderSize;
    }
    return depth_decoder(h, plan);
}

// Colour count: an indexed file's 0 means the full table of its depth (an
// OS/2 1.x file always has it); a count beyond what the depth can use is
// limited to it, and the pixels are found behind all the entries the file
// says it holds. OS/2 files whose pixel offset leaves room for fewer
// entries have fewer.
void count_colours(const BmpHeader& h, ReadPlan* plan) {
    const bool indexed = plan->format == IF_Indexed;
    const uint64_t limit = indexed ? (1u << plan->bpp) : ozu_palette::kMaxEntries;
    uint64_t in_file = h.kind == HeaderKind::kCore ? 0 : h.colors;
    if (indexed && in_file == 0) in_file = limit;
    const uint64_t table_end = plan->table_at + in_file * plan->entry_size;
    if (h.kind != HeaderKind::kWindows && h.offset != 0 && h.offset >= plan->table_at && h.offset < table_end)
        in_file = (h.offset - plan->table_at) / plan->entry_size;
    plan->entries_in_file = in_file;
    plan->colors = static_cast<int>(in_file < limit ? in_file : limit);
}

// Masks: a header of 52 bytes and more holds them; otherwise they follow the
// header (three, or four with alpha), before the table. They are read for
// any depth with bit fields (an indexed one is refused later, a 24-bit one
// uses none). Files without bit fields take the defaults of their depth.
void place_masks_and_table(const BmpHeader& h, ReadPlan* plan) {
    plan->masks_at = h.header_end();
    plan->table_at = h.header_end();
    if (plan->bitfields) {
        if (h.masks_in_header()) {
            for (int i = 0; i < 3; ++i) plan->masks[i] = h.masks[i];
        } else {
            plan->file_masks = h.compression == kCompressionAlphaBitfields ? 4 : 3;
            plan->table_at += 4u * plan->file_masks;
        }
    } else if (plan->bpp == 16) {
        for (int i = 0; i < 3; ++i) plan->masks[i] = kDefaultMasks16[i];
    } else if (plan->bpp == 32) {
        for (int i = 0; i < 3; ++i) plan->masks[i] = kDefaultMasks32[i];
    }
}

}  // namespace

ReadResult check_header(const BmpHeader& h, ReadPlan* plan) {
    *plan = ReadPlan();
    Reason reason = check_size(h, plan);
    if (reason == Reason::kRead) reason = choose_decoder(h, plan);
    // The stream's own header decides the rest.
    if (reason != Reason::kRead || plan->decoder == Decoder::kEmbedded) return result_of(reason);

    plan->bpp = static_cast<int>(h.bpp);
    plan->format = indexed_depth(h.bpp) ? IF_Indexed : IF_RGB;
    plan->row_size = plan->format == IF_RGB ? 3 * plan->width : plan->width;
    plan->entry_size = h.entry_size();
    place_masks_and_table(h, plan);
    count_colours(h, plan);
    return result_of(Reason::kRead);
}

uint64_t pixels_behind_table(const ReadPlan& plan) { return plan.table_at + plan.entries_in_file * plan.entry_size; }

uint64_t uncompressed_bytes(const ReadPlan& plan) {
    if (plan.decoder != Decoder::kIndexed && plan.decoder != Decoder::kTrueColour && plan.decoder != Decoder::kRows64)
        return 0;
    const unsigned bits = static_cast<unsigned>(plan.bpp);
    return (plan.height - 1) * stored_row_bytes(bits, plan.width) + packed_row_bytes(bits, plan.width);
}

}  // namespace ozu
