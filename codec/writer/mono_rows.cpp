// 1-bit rows, bottom row first, locked, written and reported on the calling
// thread. They are locked a block at a time, one lock per 64 KiB of rows
// instead of one per row: a 1-bit row is short, and the buffer's bookkeeping
// for a lock costs more than copying the row. Each row of a block is copied
// on to the stream (mono_sink.h), and the block released once its rows are.
#include "bmp_codec.h"
#include "descriptor_wait.h"
#include "mono_sink.h"
#include "status.h"
#include "write_layout.h"
#include "write_rows.h"

#include <algorithm>

namespace {

const std::size_t kBlockBytes = 64 * 1024;
const unsigned char kZeros[4] = {0, 0, 0, 0};

// Locked rows first .. first + count - 1, top row first in the copy; a null
// copy when the lock failed.
struct Block {
    const unsigned char* copy;
    unsigned first;
    unsigned count;
};

// Locks the block that ends below row `end` (the rows still to come are
// 0 .. end - 1). When a lock of several rows fails, the bottom row alone is
// tried, so a failure falls on the very row a row-by-row lock would have
// failed on.
Block lock_block(BitmapBuffer* image, unsigned end, unsigned rows_per_block) {
    unsigned count = end < rows_per_block ? end : rows_per_block;
    Block b{nullptr, end - count, count};
    if (count > 1) b.copy = image->Lock(b.first, count);
    if (b.copy == nullptr) b = Block{image->Lock(end - 1, 1), end - 1, 1};
    return b;
}

// The block being written, released however the write ends.
class HeldBlock {
public:
    explicit HeldBlock(const BitmapBuffer* image) : m_image(image) {}
    ~HeldBlock() { release(); }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    const Block& take(const Block& b) {
        release();
        m_block = b;
        return m_block;
    }
    void release() {
        if (m_block.copy != nullptr) m_image->Unlock(m_block.copy);
        m_block.copy = nullptr;
    }

private:
    const BitmapBuffer* m_image;
    Block m_block{nullptr, 0, 0};
};

int write_blocks(FILE* f, BitmapBuffer* image, const ozu::RowLayout& rows, progress_callback* callback) {
    const unsigned height = rows.height;
    const unsigned stride = static_cast<unsigned>(rows.pixel_bytes);
    const unsigned padding = rows.padding;
    ozu::WriteProgress progress(height, callback);
    ozu::MonoSink out(f, rows.bytes() * height);
    HeldBlock held(image);
    std::size_t per_block = kBlockBytes / std::max(stride, 1u);
    unsigned rows_per_block = per_block < 1 ? 1u : per_block > height ? height : static_cast<unsigned>(per_block);
    for (unsigned end = height; end > 0;) {
        const Block b = held.take(lock_block(image, end, rows_per_block));
        if (b.copy == nullptr) return ozu::kResultFailed;
        for (unsigned i = b.count; i-- > 0;) {
            const unsigned char* row = b.copy + static_cast<std::size_t>(stride) * i;
            if (!out.put(row, stride) || (padding != 0 && !out.put(kZeros, padding))) return ozu::kResultFailed;
            if (!progress.row_done()) return ozu::kResultCancelled;
        }
        held.release();
        end = b.first;
    }
    return out.close() ? ozu::kResultOk : ozu::kResultFailed;
}

}  // namespace

// Reports its own failure, as the pipelined row writers do.
int ozu::write_mono_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback) {
    const int result = write_blocks(f, image, rows, callback);
    // A write that waited for a pipe's reader until the host asked to stop.
    if (result == kResultFailed && asked_to_stop(callback)) return kResultCancelled;
    if (result == kResultFailed) ozuError(kKeyWriteFile, nullptr);
    return result;
}

int write_1BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return ozu::write_mono_rows(f, image, ozu::rows_of(ozu::facts_of(*image), ozu::RowKind::mono), callback);
}
