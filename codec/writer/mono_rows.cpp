// 1-bit rows, bottom row first, locked and reported on the calling thread
// (the file's writes overlap through mono_sink.h).
// They are locked a block at a time, one lock per 64 KiB of rows instead of
// one per row: a 1-bit row is short, and the buffer's bookkeeping for a lock
// costs more than copying the row.
#include "bmp_codec.h"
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

private:
    void release() {
        if (m_block.copy != nullptr) m_image->Unlock(m_block.copy);
        m_block.copy = nullptr;
    }
    const BitmapBuffer* m_image;
    Block m_block{nullptr, 0, 0};
};

int write_mono_rows(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    const unsigned height = image->Height();
    const unsigned stride = image->Stride();
    const unsigned padding = ozu::row_padding(stride);
    ozu::WriteProgress progress(height, callback);
    std::size_t per_block = kBlockBytes / std::max(stride, 1u);
    unsigned rows_per_block = per_block < 1 ? 1u : per_block > height ? height : static_cast<unsigned>(per_block);
    ozu::MonoSink out(f, static_cast<unsigned long long>(stride + padding) * height);
    HeldBlock held(image);
    for (unsigned end = height; end > 0;) {
        const Block& b = held.take(lock_block(image, end, rows_per_block));
        if (b.copy == nullptr) return ozu::kResultFailed;
        for (unsigned i = b.count; i-- > 0;) {
            // Copied into a buffer, so the block goes back as soon as its
            // last row is in.
            const unsigned char* row = b.copy + static_cast<std::size_t>(stride) * i;
            if (!out.put(row, stride)) return ozu::kResultFailed;
            if (padding != 0 && !out.put(kZeros, padding)) return ozu::kResultFailed;
            // A report only once every write so far is known to have gone
            // through, as it would be without the second thread.
            if (progress.rows_to_next_report() == 1 && !out.settle()) return ozu::kResultFailed;
            if (!progress.row_done()) return ozu::kResultCancelled;
        }
        end = b.first;
    }
    return out.settle() ? ozu::kResultOk : ozu::kResultFailed;
}

}  // namespace

// Reports its own failure, as the pipelined row writers do.
int write_1BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    const int result = write_mono_rows(f, image, callback);
    if (result == ozu::kResultFailed) ozuError(ozu::kKeyWriteFile, nullptr);
    return result;
}
