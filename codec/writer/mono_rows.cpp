// 1-bit rows, bottom row first, locked and reported on the calling thread.
// They are locked a block at a time, one lock per 64 KiB of rows instead of
// one per row: a 1-bit row is short, and the buffer's bookkeeping for a lock
// costs more than copying the row.
//
// Rows long enough to be worth it go to the file straight from the block's
// copy (row_stream.h), written on this thread, the block released once its
// last row is out: a second copy for another thread to write costs more
// than the overlap gains, and that thread would have to be waited for
// before every report. Shorter rows are copied on to the stream, whose full
// buffers a second thread writes in a long file (mono_sink.h).
#include "bmp_codec.h"
#include "descriptor_wait.h"
#include "mono_sink.h"
#include "row_stream.h"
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

// The block being written, released however the write ends unless the
// sink took it over with its last row.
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
    // The lock, now the sink's to end.
    const unsigned char* hand_over() {
        const unsigned char* copy = m_block.copy;
        m_block.copy = nullptr;
        return copy;
    }

private:
    void release() {
        if (m_block.copy != nullptr) m_image->Unlock(m_block.copy);
        m_block.copy = nullptr;
    }
    const BitmapBuffer* m_image;
    Block m_block{nullptr, 0, 0};
};

// Where the rows go: straight from the blocks' copies.
class GatheredRows {
public:
    GatheredRows(FILE* f, const BitmapBuffer* image, unsigned stride, unsigned padding)
        : m_out(f, image, stride), m_stride(stride), m_padding(padding) {}
    bool gathers() const { return m_out.gathers(); }
    // The row's block is handed over with its last row.
    bool put(const unsigned char* row, HeldBlock& held, bool last) {
        return m_out.put(row, m_stride, m_padding, last ? held.hand_over() : nullptr);
    }
    // Every write so far is known when it returns.
    static bool before_report() { return true; }
    bool finish() { return m_out.finish(); }

private:
    ozu::RowStream m_out;
    unsigned m_stride;
    unsigned m_padding;
};

// Where the rows go: copied on, the block kept until the next is locked.
class CopiedRows {
public:
    CopiedRows(FILE* f, unsigned stride, unsigned padding, unsigned height)
        : m_out(f, static_cast<unsigned long long>(stride + padding) * height), m_stride(stride), m_padding(padding) {}
    bool put(const unsigned char* row, HeldBlock& /*held*/, bool /*last*/) {
        return m_out.put(row, m_stride) && (m_padding == 0 || m_out.put(kZeros, m_padding));
    }
    // A report only once every write so far is known to have gone through,
    // as it would be without the second thread.
    bool before_report() { return m_out.settle(); }
    bool finish() { return m_out.settle(); }

private:
    ozu::MonoSink m_out;
    unsigned m_stride;
    unsigned m_padding;
};

// `held` outlives `out`: the bytes `out` still holds may be the held block's.
template <class Rows>
int write_blocks(BitmapBuffer* image, const ozu::RowLayout& rows, ozu::WriteProgress& progress, HeldBlock& held,
                 Rows& out) {
    const unsigned height = rows.height;
    const unsigned stride = static_cast<unsigned>(rows.pixel_bytes);
    std::size_t per_block = kBlockBytes / std::max(stride, 1u);
    unsigned rows_per_block = per_block < 1 ? 1u : per_block > height ? height : static_cast<unsigned>(per_block);
    for (unsigned end = height; end > 0;) {
        const Block b = held.take(lock_block(image, end, rows_per_block));
        if (b.copy == nullptr) return ozu::kResultFailed;
        for (unsigned i = b.count; i-- > 0;) {
            const unsigned char* row = b.copy + static_cast<std::size_t>(stride) * i;
            if (!out.put(row, held, i == 0)) return ozu::kResultFailed;
            if (progress.rows_to_next_report() == 1 && !out.before_report()) return ozu::kResultFailed;
            if (!progress.row_done()) return ozu::kResultCancelled;
        }
        end = b.first;
    }
    return out.finish() ? ozu::kResultOk : ozu::kResultFailed;
}

int write_gathered_or_copied(FILE* f, BitmapBuffer* image, const ozu::RowLayout& rows, progress_callback* callback) {
    const unsigned stride = static_cast<unsigned>(rows.pixel_bytes);
    ozu::WriteProgress progress(rows.height, callback);
    HeldBlock held(image);
    {
        // Whether rows are gathered is the stream's to say; when they are
        // not, it has done nothing to the stream.
        GatheredRows gathered(f, image, stride, rows.padding);
        if (gathered.gathers()) return write_blocks(image, rows, progress, held, gathered);
    }
    CopiedRows copied(f, stride, rows.padding, rows.height);
    return write_blocks(image, rows, progress, held, copied);
}

}  // namespace

// Reports its own failure, as the pipelined row writers do.
int ozu::write_mono_rows(FILE* f, BitmapBuffer* image, const RowLayout& rows, progress_callback* callback) {
    const int result = write_gathered_or_copied(f, image, rows, callback);
    // A write that waited for a pipe's reader until the host asked to stop.
    if (result == kResultFailed && asked_to_stop(callback)) return kResultCancelled;
    if (result == kResultFailed) ozuError(kKeyWriteFile, nullptr);
    return result;
}

int write_1BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback) {
    return ozu::write_mono_rows(f, image, ozu::rows_of(ozu::facts_of(*image), ozu::RowKind::mono), callback);
}
