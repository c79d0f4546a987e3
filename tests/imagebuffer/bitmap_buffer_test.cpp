// The host image buffer: rows handed out themselves or as private copies,
// writable and read-only unlocks, rows never written, the lock bookkeeping,
// and locks from several threads; every contract test runs on both kinds of
// buffer (copy-free writable locks, and a copy for every lock).
#include "BitmapBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Size {
    unsigned width;
    unsigned height;
    ImageFormat format;
};

std::string size_name(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + "_format" +
           std::to_string(static_cast<int>(size.format));
}

// Test lists name the case, not the bytes of the record.
void PrintTo(const Size& size, std::ostream* out) { *out << size_name(size); }

// Small images use ordinary memory, the big one the mapped huge-page block
// and its slabs of row copies; both paths must behave alike.
const Size kSizes[] = {
    {8, 8, IF_Indexed},    {5, 3, IF_RGB}, {400, 300, IF_RGB},  // 360 kB: a mapping kept for the next buffer
    {1200, 800, IF_RGB},                                        // 2.88 MB of pixels on huge pages, also kept
    {2000, 2000, IF_Gray},                                      // 4 MB: a second size takes the place of the one kept
};

// An image size, and whether the buffer copies every lock.
class BitmapBufferSizes : public ::testing::TestWithParam<std::tuple<Size, bool>> {
protected:
    const Size& size() const { return std::get<0>(GetParam()); }
    bool copies() const { return std::get<1>(GetParam()); }
    BitmapBuffer make() const {
        return BitmapBuffer(size().width, size().height, 0, size().format, 72, 0, nullptr, copies());
    }
    BitmapBuffer* make_new() const {
        return new BitmapBuffer(size().width, size().height, 0, size().format, 72, 0, nullptr, copies());
    }
};

// Fills a row copy with a pattern that tells rows and passes apart.
void fill(unsigned char* row, unsigned stride, unsigned seed) {
    for (unsigned i = 0; i < stride; ++i) row[i] = static_cast<unsigned char>(seed * 31 + i);
}

bool holds(const unsigned char* row, unsigned stride, unsigned seed) {
    for (unsigned i = 0; i < stride; ++i)
        if (row[i] != static_cast<unsigned char>(seed * 31 + i)) return false;
    return true;
}

bool all_zero(const unsigned char* row, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        if (row[i] != 0) return false;
    return true;
}

}  // namespace

TEST_P(BitmapBufferSizes, StartsZeroedAndUntouchedRowsLockAsZero) {
    BitmapBuffer* image = make_new();
    const unsigned stride = image->Stride();
    for (unsigned r = 0; r < image->Height(); ++r) {
        EXPECT_TRUE(all_zero(static_cast<const BitmapBuffer*>(image)->Row(r), stride)) << "row " << r;
        // A reused copy that held a pattern must still come back zero for a
        // row nobody wrote.
        unsigned char* copy = image->Lock(r, 1);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(all_zero(copy, stride)) << "row " << r;
        fill(copy, stride, r);
        image->Unlock(static_cast<const unsigned char*>(copy));
    }
    EXPECT_EQ(image->LockedRows(), 0u);
    delete image;
}

TEST_P(BitmapBufferSizes, WritableUnlockStoresReadOnlyUnlockDiscards) {
    BitmapBuffer image = make();
    const unsigned stride = image.Stride();
    const unsigned h = image.Height();
    for (unsigned r = 0; r < h; r += 2) {
        unsigned char* copy = image.Lock(r, 1);
        fill(copy, stride, r + 1);
        image.Unlock(copy);
    }
    // Change every row in a copy and throw the change away.
    for (unsigned r = 0; r < h; ++r) {
        unsigned char* copy = image.Lock(r, 1);
        std::memset(copy, 0xEE, stride);
        image.Unlock(static_cast<const unsigned char*>(copy));
    }
    for (unsigned r = 0; r < h; ++r) {
        const unsigned char* stored = static_cast<const BitmapBuffer&>(image).Row(r);
        if (r % 2 == 0) EXPECT_TRUE(holds(stored, stride, r + 1)) << "row " << r;
        else EXPECT_TRUE(all_zero(stored, stride)) << "row " << r;
        unsigned char* copy = image.Lock(r, 1);
        EXPECT_EQ(std::memcmp(copy, stored, stride), 0) << "row " << r;
        image.Unlock(static_cast<const unsigned char*>(copy));
    }
}

TEST_P(BitmapBufferSizes, EveryRowLockedAtOnceThenReleasedInAnyOrder) {
    BitmapBuffer image = make();
    const unsigned stride = image.Stride();
    const unsigned h = image.Height();
    std::vector<unsigned char*> copies;
    for (unsigned r = 0; r < h; ++r) {
        copies.push_back(image.Lock(r, 1));
        ASSERT_NE(copies.back(), nullptr);
        fill(copies.back(), stride, r);
        EXPECT_EQ(image.LockedRows(), r + 1u);
    }
    // Copies are distinct areas: none was overwritten by another's pattern.
    for (unsigned r = 0; r < h; ++r) EXPECT_TRUE(holds(copies[r], stride, r)) << "row " << r;
    // Odd rows stored, even rows dropped, released from the middle outwards.
    for (unsigned k = 0; k < h; ++k) {
        unsigned r = (k % 2 == 0) ? h / 2 + k / 2 : h / 2 - 1 - k / 2;
        if (r % 2 == 1) image.Unlock(copies[r]);
        else image.Unlock(static_cast<const unsigned char*>(copies[r]));
    }
    EXPECT_EQ(image.LockedRows(), 0u);
    for (unsigned r = 0; r < h; ++r) {
        const unsigned char* stored = static_cast<const BitmapBuffer&>(image).Row(r);
        EXPECT_TRUE(r % 2 == 1 ? holds(stored, stride, r) : all_zero(stored, stride)) << "row " << r;
    }
}

TEST_P(BitmapBufferSizes, SeveralRowsInOneLock) {
    BitmapBuffer image = make();
    const unsigned stride = image.Stride();
    unsigned char* one = image.Lock(1, 1);
    fill(one, stride, 7);
    image.Unlock(one);

    unsigned char* rows = image.Lock(0, 3);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(image.LockedRows(), 3u);
    EXPECT_TRUE(all_zero(rows, stride));
    EXPECT_TRUE(holds(rows + stride, stride, 7));
    EXPECT_TRUE(all_zero(rows + 2 * stride, stride));
    for (unsigned i = 0; i < 3; ++i) fill(rows + i * stride, stride, 20 + i);
    image.Unlock(rows);
    EXPECT_EQ(image.LockedRows(), 0u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(holds(static_cast<const BitmapBuffer&>(image).Row(i), stride, 20 + i)) << "row " << i;

    unsigned char* whole = image.Lock(0, image.Height());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(image.LockedRows(), image.Height());
    image.Unlock(static_cast<const unsigned char*>(whole));
    EXPECT_EQ(image.LockedRows(), 0u);
}

TEST_P(BitmapBufferSizes, RowsOutsideTheImageAndStrayUnlocks) {
    BitmapBuffer image = make();
    const unsigned h = image.Height();
    EXPECT_EQ(image.Lock(h, 1), nullptr);
    EXPECT_EQ(image.Lock(0, 0), nullptr);
    EXPECT_EQ(image.Lock(h - 1, 2), nullptr);
    EXPECT_EQ(image.Lock(1, 0xFFFFFFFFu), nullptr);

    unsigned char* copy = image.Lock(0, 1);
    fill(copy, image.Stride(), 3);
    image.Unlock(copy);
    // A second unlock, or one of a pointer never handed out, changes nothing.
    image.Unlock(copy);
    image.Unlock(static_cast<const unsigned char*>(copy));
    unsigned char stray[4] = {1, 2, 3, 4};
    image.Unlock(stray);
    image.Unlock(copy + 1);
    EXPECT_EQ(image.LockedRows(), 0u);
    EXPECT_TRUE(holds(static_cast<const BitmapBuffer&>(image).Row(0), image.Stride(), 3));
}

TEST_P(BitmapBufferSizes, DirectRowWritesAreSeenByLock) {
    BitmapBuffer image = make();
    const unsigned stride = image.Stride();
    fill(image.Row(2), stride, 9);
    unsigned char* copy = image.Lock(2, 1);
    EXPECT_TRUE(holds(copy, stride, 9));
    image.Unlock(static_cast<const unsigned char*>(copy));
}

TEST_P(BitmapBufferSizes, DeletingWithRowsStillLockedFreesThem) {
    BitmapBuffer* image = make_new();
    image->Lock(0, 1);
    image->Lock(1, 2);
    EXPECT_EQ(image->LockedRows(), 3u);
    delete image;  // the leak checker of the sanitizer build has the last word
}

// An everyday image's block is kept when its buffer goes and handed, as it
// is, to the next one of about its size: every way of reaching a row that
// one never wrote must still give zeros, and a row written only in part
// keeps zeros in the rest.
TEST_P(BitmapBufferSizes, ABufferAfterAWrittenOneStartsZeroed) {
    for (int pass = 0; pass < 3; ++pass) {
        BitmapBuffer* image = make_new();
        const BitmapBuffer* view = image;
        const unsigned stride = image->Stride();
        const unsigned height = image->Height();
        for (unsigned r = 0; r < height; ++r) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", row " + std::to_string(r));
            EXPECT_TRUE(all_zero(view->Row(r), stride));
            switch (r % 4) {
            case 0: {  // the host's own pixel methods
                unsigned char* row = image->Row(r);
                EXPECT_TRUE(all_zero(row, stride));
                row[0] = 1;
                break;
            }
            case 1: {  // a lock written in part
                unsigned char* row = image->Lock(r, 1);
                EXPECT_TRUE(all_zero(row, stride));
                row[0] = 1;
                image->Unlock(row);
                break;
            }
            case 2: {  // locked twice, the second a copy; read-only ends
                unsigned char* first = image->Lock(r, 1);
                unsigned char* second = image->Lock(r, 1);
                EXPECT_TRUE(all_zero(first, stride));
                EXPECT_TRUE(all_zero(second, stride));
                std::memset(first, 0x77, stride);
                image->Unlock(static_cast<const unsigned char*>(second));
                image->Unlock(static_cast<const unsigned char*>(first));
                break;
            }
            default:  // never touched
                break;
            }
        }
        for (unsigned r = 0; r < height; ++r) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", after, row " + std::to_string(r));
            const unsigned char* row = view->Row(r);
            const bool written = r % 4 < 2;
            EXPECT_EQ(row[0], written ? 1 : 0);
            EXPECT_TRUE(all_zero(row + 1, stride - 1));
            unsigned char* copy = image->Lock(r, 1);
            EXPECT_EQ(copy[0], written ? 1 : 0);
            EXPECT_TRUE(all_zero(copy + 1, stride - 1));
            image->Unlock(static_cast<const unsigned char*>(copy));
        }
        // The next pass gets this block back full of other bytes.
        for (unsigned r = 0; r < height; ++r) fill(image->Row(r), stride, r + 1);
        EXPECT_EQ(image->LockedRows(), 0u);
        delete image;
    }
}

// Row copies are carved from memory kept from earlier images and never
// cleared: every lock must still see only this image's bytes, zero where it
// was never written, whatever the previous buffer left in its copies.
TEST_P(BitmapBufferSizes, RowCopiesShowNothingOfAnEarlierImage) {
    std::unique_ptr<BitmapBuffer> earlier(make_new());
    const unsigned stride = earlier->Stride();
    const unsigned height = earlier->Height();
    std::vector<unsigned char*> copies;
    for (unsigned r = 0; r < height; ++r) fill(earlier->Row(r), stride, r + 7);
    for (unsigned r = 0; r < height; ++r) copies.push_back(earlier->Lock(r, 1));
    for (unsigned char* copy : copies) {
        std::memset(copy, 0xA5, stride);
        earlier->Unlock(static_cast<const unsigned char*>(copy));
    }
    earlier.reset();

    std::unique_ptr<BitmapBuffer> image(make_new());
    for (unsigned r = 1; r < height; r += 2) fill(image->Row(r), stride, r);
    copies.clear();
    for (unsigned r = 0; r < height; ++r) copies.push_back(image->Lock(r, 1));
    for (unsigned r = 0; r < height; ++r) {
        if (r % 2 == 0) EXPECT_TRUE(all_zero(copies[r], stride)) << "row " << r;
        else EXPECT_TRUE(holds(copies[r], stride, r)) << "row " << r;
        image->Unlock(static_cast<const unsigned char*>(copies[r]));
    }
    EXPECT_EQ(image->LockedRows(), 0u);
}

// A lock of many rows copies runs of stored rows and clears runs of rows
// never written, on a block and in copy memory that an earlier image of the
// same size left dirty: runs of one and of several rows, at the lock's first
// and last row.
TEST_P(BitmapBufferSizes, ALongLockShowsStoredAndNeverWrittenRunsAsTheyAre) {
    std::unique_ptr<BitmapBuffer> earlier(make_new());
    for (unsigned r = 0; r < earlier->Height(); ++r) std::memset(earlier->Row(r), 0x5A, earlier->Stride());
    earlier.reset();
    std::unique_ptr<BitmapBuffer> image(make_new());
    const unsigned stride = image->Stride();
    const unsigned height = image->Height();
    if (height < 3) return;
    const unsigned first = 1;
    const unsigned count = height - 1;
    unsigned char* dirty = image->Lock(first, count);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, static_cast<std::size_t>(stride) * count);
    image->Unlock(static_cast<const unsigned char*>(dirty));

    // Stored: rows 1, 3..5, 9..11, ...: lone rows, runs, and both kinds at the ends.
    auto stored = [](unsigned r) { return r % 6 == 1 || r % 6 == 3 || r % 6 == 4 || r % 6 == 5; };
    for (unsigned r = 0; r < height; ++r)
        if (stored(r)) fill(image->Row(r), stride, r);
    unsigned char* rows = image->Lock(first, count);
    ASSERT_NE(rows, nullptr);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* row = rows + static_cast<std::size_t>(stride) * i;
        if (stored(first + i)) EXPECT_TRUE(holds(row, stride, first + i)) << "row " << first + i;
        else EXPECT_TRUE(all_zero(row, stride)) << "row " << first + i;
    }
    image->Unlock(static_cast<const unsigned char*>(rows));
    EXPECT_EQ(image->LockedRows(), 0u);
}

// A row nobody wrote is handed out itself (no copy) by a buffer that does
// not copy every lock; once written, or locked already, it is copied.
TEST_P(BitmapBufferSizes, RowsNeverWrittenAreLockedInPlace) {
    BitmapBuffer image = make();
    const BitmapBuffer& view = image;
    const unsigned stride = image.Stride();
    const bool in_place = !image.CopiesEveryLock();
    unsigned char* row = image.Lock(1, 1);
    fill(row, stride, 4);
    // Until it is stored, a reader that does not lock the row sees it as it
    // is in the image: zero, never the bytes being written.
    EXPECT_TRUE(all_zero(view.Row(1), stride));
    // A second lock of the same row meanwhile is a copy of what is stored.
    unsigned char* again = image.Lock(1, 1);
    EXPECT_NE(again, row);
    EXPECT_TRUE(all_zero(again, stride));
    image.Unlock(static_cast<const unsigned char*>(again));
    EXPECT_EQ(image.LockedRows(), 1u);
    image.Unlock(row);
    EXPECT_EQ(row == view.Row(1), in_place);  // the address only: the lock has ended
    EXPECT_TRUE(holds(view.Row(1), stride, 4));
    unsigned char* copy = image.Lock(1, 1);
    EXPECT_NE(copy, view.Row(1));
    EXPECT_TRUE(holds(copy, stride, 4));
    image.Unlock(static_cast<const unsigned char*>(copy));
    EXPECT_EQ(image.LockedRows(), 0u);
}

// While one lock of a row is held, another lock of it stores its bytes; the
// first then drops its own: the image holds what was stored.
TEST_P(BitmapBufferSizes, StoredWhileLockedTwiceSurvivesTheReadOnlyEnd) {
    BitmapBuffer image = make();
    const unsigned stride = image.Stride();
    unsigned char* first = image.Lock(0, 1);
    unsigned char* second = image.Lock(0, 1);
    fill(second, stride, 6);
    image.Unlock(second);
    image.Unlock(static_cast<const unsigned char*>(first));
    EXPECT_TRUE(holds(static_cast<const BitmapBuffer&>(image).Row(0), stride, 6));
    EXPECT_EQ(image.LockedRows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BitmapBufferSizes, ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Size, bool>>& param) {
                             return size_name(std::get<0>(param.param)) +
                                    (std::get<1>(param.param) ? "_copying" : "_in_place");
                         });

// Blocks of the sizes in play are kept when their images go and handed to
// later ones: images of several sizes made and dropped in turn, a few alive
// at once, each starts zeroed and keeps its own bytes whatever the others do
// (a block still in use is never handed out again).
TEST(BitmapBuffer, KeptBlocksGoOnlyToNewImagesAndStartZeroed) {
    const Size sizes[] = {
        {640, 480, IF_RGB}, {640, 480, IF_Gray}, {1200, 800, IF_RGB}, {300, 300, IF_Indexed}, {2000, 2000, IF_Gray}};
    struct Live {
        std::unique_ptr<BitmapBuffer> image;
        unsigned seed;
    };
    std::vector<Live> live;
    for (unsigned step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const Size& size = sizes[(step * 3) % 5];
        std::unique_ptr<BitmapBuffer> image(
            new BitmapBuffer(size.width, size.height, 0, size.format, 72, 0, nullptr, step % 2 == 0));
        const unsigned stride = image->Stride();
        for (unsigned r = 0; r < image->Height(); r += 7) {
            ASSERT_TRUE(all_zero(static_cast<const BitmapBuffer*>(image.get())->Row(r), stride)) << "row " << r;
            unsigned char* row = image->Lock(r, 1);
            ASSERT_TRUE(all_zero(row, stride)) << "row " << r;
            fill(row, stride, step + r);
            image->Unlock(row);
        }
        live.push_back(Live{std::move(image), step});
        for (const Live& other : live) {
            const BitmapBuffer& view = *other.image;
            for (unsigned r = 0; r < view.Height(); r += 7)
                ASSERT_TRUE(holds(view.Row(r), view.Stride(), other.seed + r))
                    << "image " << other.seed << " row " << r;
        }
        // Two or three alive at a time, dropped oldest first or newest first.
        if (live.size() > 2 + step % 2) live.erase(step % 3 == 0 ? live.end() - 2 : live.begin());
    }
}

// A kept block goes to the next image of about its size, larger or smaller
// than the one that left it, of either kind: every way of reading a row of
// the new image (the host's view, a lock of one row, a lock of several, a
// lock written in part) shows zeros, never what the images before it stored.
TEST(BitmapBuffer, AKeptBlockShowsNothingOfTheImagesBefore) {
    const Size sizes[] = {{1200, 800, IF_RGB}, {1000, 700, IF_RGB}, {1900, 600, IF_RGB}, {1000, 700, IF_RGB}};
    for (unsigned step = 0; step < 8; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const Size& size = sizes[step % 4];
        const bool copies = step / 4 == 1;
        std::unique_ptr<BitmapBuffer> image(
            new BitmapBuffer(size.width, size.height, 0, size.format, 72, 0, nullptr, copies));
        const BitmapBuffer* view = image.get();
        const unsigned stride = image->Stride();
        const unsigned height = image->Height();
        for (unsigned r = 0; r < height; ++r) ASSERT_TRUE(all_zero(view->Row(r), stride)) << "row " << r;
        for (unsigned r = 0; r + 3 <= height; r += 3) {
            unsigned char* three = image->Lock(r, 3);
            ASSERT_TRUE(all_zero(three, std::size_t(stride) * 3)) << "rows from " << r;
            image->Unlock(static_cast<const unsigned char*>(three));
        }
        for (unsigned r = 0; r < height; ++r) {
            unsigned char* row = image->Lock(r, 1);
            ASSERT_TRUE(all_zero(row, stride)) << "row " << r;
            if (r % 2 == 0) {
                row[0] = 1;
                image->Unlock(row);
                unsigned char* again = image->Lock(r, 1);
                EXPECT_EQ(again[0], 1) << "row " << r;
                ASSERT_TRUE(all_zero(again + 1, stride - 1)) << "row " << r;
                image->Unlock(static_cast<const unsigned char*>(again));
            } else {
                image->Unlock(static_cast<const unsigned char*>(row));
            }
        }
        // What the next image must not see: every row stored but the last,
        // which goes written while still locked (handed out itself, on the
        // kind that does that).
        for (unsigned r = 0; r + 1 < height; ++r) {
            unsigned char* row = image->Lock(r, 1);
            fill(row, stride, r + step + 1);
            image->Unlock(row);
        }
        EXPECT_EQ(image->LockedRows(), 0u);
        std::memset(image->Lock(height - 1, 1), 0x99, stride);
    }
}

TEST(BitmapBuffer, StrideAndPalette) {
    ozu_palette palette;
    palette.push_back(rgb_color(1, 2, 3));
    palette.push_back(rgb_color(4, 5, 6));
    BitmapBuffer indexed(10, 8, 4, IF_Indexed, 96, 3, &palette, false);
    EXPECT_EQ(indexed.Stride(), 10u);  // raised to hold a row
    EXPECT_EQ(indexed.NumberOfColors(), 3);
    EXPECT_EQ((*indexed.Palette())[1].g, 5);
    EXPECT_EQ((*indexed.Palette())[2].r, 0);
    BitmapBuffer rgb(10, 8, 40, IF_RGB, 96, 0, nullptr, false);
    EXPECT_EQ(rgb.Stride(), 40u);  // kept: it holds a row
    BitmapBuffer mono(10, 8, 0, IF_Mono, 96, 0, nullptr, false);
    EXPECT_EQ(mono.Stride(), 2u);
}

// ./run test runs the suites a second time with OZU_IMAGE_COPY_LOCKS=1.
TEST(BitmapBuffer, TheEnvironmentMakesEveryBufferCopy) {
    const char* v = std::getenv("OZU_IMAGE_COPY_LOCKS");
    const bool set = v != nullptr && std::strcmp(v, "") != 0 && std::strcmp(v, "0") != 0;
    EXPECT_EQ(BitmapBuffer(8, 8, 0, IF_RGB, 72, 0, nullptr, false).CopiesEveryLock(), set);
    EXPECT_TRUE(BitmapBuffer(8, 8, 0, IF_RGB, 72, 0, nullptr, true).CopiesEveryLock());
}

TEST(BitmapBuffer, ImpossibleSizeThrowsBadAlloc) {
    EXPECT_THROW(BitmapBuffer(0xFFFFFFFFu, 0xFFFFFFFFu, 0, IF_RGB, 72, 0, nullptr, false), std::bad_alloc);
}

// The writer's pattern: one thread locks rows bottom first while another
// drops them read-only; meanwhile two more threads lock, store and re-read
// rows of their own. Run under the thread sanitizer.
class BitmapBufferKinds : public ::testing::TestWithParam<bool> {};

TEST_P(BitmapBufferKinds, LocksAndUnlocksFromSeveralThreads) {
    const unsigned kWidth = 700;
    const unsigned kHeight = 1200;  // 2.5 MB: the mapped path
    BitmapBuffer image(kWidth, kHeight, 0, IF_RGB, 72, 0, nullptr, GetParam());
    const unsigned stride = image.Stride();
    const unsigned kShared = kHeight / 2;  // rows 0..599 for the pipeline

    std::vector<unsigned char*> queue(kShared, nullptr);
    std::atomic<unsigned> queued(0);
    std::atomic<bool> bad(false);

    std::thread consumer([&] {
        for (unsigned done = 0; done < kShared; ++done) {
            while (queued.load(std::memory_order_acquire) <= done) std::this_thread::yield();
            unsigned char* row = queue[done];
            std::memset(row, 0x55, stride);  // converted in place, then dropped
            image.Unlock(static_cast<const unsigned char*>(row));
        }
    });
    auto owner = [&](unsigned first, unsigned step) {
        for (unsigned pass = 0; pass < 3; ++pass) {
            for (unsigned r = first; r < kHeight; r += step) {
                unsigned char* row = image.Lock(r, 1);
                if (pass > 0 && !holds(row, stride, r + pass - 1)) bad = true;
                fill(row, stride, r + pass);
                image.Unlock(row);
            }
        }
    };
    std::thread owner_a(owner, kShared, 2);
    std::thread owner_b(owner, kShared + 1, 2);
    for (unsigned k = 0; k < kShared; ++k) {
        queue[k] = image.Lock(kShared - 1 - k, 1);
        queued.store(k + 1, std::memory_order_release);
    }
    consumer.join();
    owner_a.join();
    owner_b.join();

    EXPECT_FALSE(bad.load());
    EXPECT_EQ(image.LockedRows(), 0u);
    const BitmapBuffer& view = image;
    for (unsigned r = 0; r < kShared; ++r) EXPECT_TRUE(all_zero(view.Row(r), stride)) << "row " << r;
    for (unsigned r = kShared; r < kHeight; ++r) EXPECT_TRUE(holds(view.Row(r), stride, r + 2)) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(CopyEveryLock, BitmapBufferKinds, ::testing::Bool());

// Buffers made, locked and dropped on several threads at once: their row
// copies come from, and go back to, memory the whole process shares. Run
// under the thread sanitizer.
TEST_P(BitmapBufferKinds, BuffersMadeAndDroppedOnSeveralThreads) {
    const bool copy_every_lock = GetParam();
    std::atomic<bool> bad(false);
    auto worker = [&](unsigned seed) {
        for (unsigned pass = 0; pass < 20; ++pass) {
            const unsigned width = 100 + 37 * ((seed + pass) % 4);  // a few sizes, so slabs differ
            BitmapBuffer image(width, 120, 0, IF_RGB, 72, 0, nullptr, copy_every_lock);
            const unsigned stride = image.Stride();
            std::vector<unsigned char*> rows;
            for (unsigned r = 0; r < image.Height(); ++r) {
                unsigned char* row = image.Lock(r, 1);
                if (!all_zero(row, stride)) bad = true;
                fill(row, stride, r + seed);
                rows.push_back(row);
            }
            for (unsigned char* row : rows) image.Unlock(row);
            for (unsigned r = 0; r < image.Height(); ++r) {
                const unsigned char* row = image.Lock(r, 1);
                if (!holds(row, stride, r + seed)) bad = true;
                image.Unlock(row);  // read-only
            }
            if (image.LockedRows() != 0) bad = true;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t);
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(bad.load());
}
