// Big uncompressed images go to the row workers when they come from a file;
// the same bytes from a memory stream take the one-thread loops. Both must
// give the same rows, the same result, the same progress lines and the same
// stopping points, and leave no row locked.
#include "failing_lock.h"
#include "reader_test_util.h"
#include "row_workers.h"
#include "rows64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ozu_test {
namespace {

struct Depth {
    int bits;
    unsigned width;
    unsigned height;
};

// The workers take images from 1 MiB here (the seam), so these small ones
// exercise them; the widths leave padding in the stored rows.
const std::size_t kTestWorkerBytes = std::size_t(1) << 20;
struct WorkersFromOneMiB {
    WorkersFromOneMiB() { ozu::set_worker_image_bytes(kTestWorkerBytes); }
} const kWorkersFromOneMiB;

// Each image holds a little over 1 MiB in the buffer, so the file takes the
// worker path. The last two, over 2 MiB, sit on a block of huge pages, so
// rows read in place are claimed up to a page's end: claims cut short of a
// full claim, a row across the pages' boundary.
const Depth kDepths[] = {{1, 1029, 1020}, {2, 1029, 1020}, {4, 1029, 1020}, {8, 1029, 1020}, {16, 701, 500},
                         {24, 701, 500},  {32, 701, 500},  {64, 701, 500},  {8, 2101, 1100}, {24, 701, 1100}};

// Reads with at most `count` worker threads while it lives; with none the
// calling thread reads every claim itself, as when no thread can be had.
struct MaxWorkers {
    explicit MaxWorkers(unsigned count) { ozu::set_max_row_workers(count); }
    ~MaxWorkers() { ozu::set_max_row_workers(ozu::kMaxRowWorkers); }
};
const unsigned kWorkerCounts[] = {ozu::kMaxRowWorkers, 1, 0};

// While it lives no image goes to the workers, and every image whose rows
// can be is read straight into its locked rows on the calling thread.
struct InPlaceOnly {
    InPlaceOnly() {
        ozu::set_worker_image_bytes(SIZE_MAX);
        ozu::set_in_place_image_bytes(1);
    }
    ~InPlaceOnly() {
        ozu::set_worker_image_bytes(kTestWorkerBytes);
        ozu::set_in_place_image_bytes(0);
    }
    InPlaceOnly(const InPlaceOnly&) = delete;
    InPlaceOnly& operator=(const InPlaceOnly&) = delete;
};
// In the loops over worker counts: no workers, rows read in place.
const unsigned kInPlace = UINT_MAX;

std::string noise(std::size_t bytes, uint32_t seed) {
    std::string out(bytes, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Files written a moment ago are read up to each report only (a change
// made now might not move their times); an hour back, the window runs on
// past the reports, as for most files a host reads.
void settle(const std::string& path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const timespec hour_ago[2] = {{st.st_atim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
}

std::size_t stored_bytes(const Depth& d) { return stored_row_size(d.bits, d.width) * d.height; }

void convert_nothing(const void*, const unsigned char*, unsigned char*) {}

// A job that takes the 24-bit rows of `d` from `f` into `buffer` as they are
// stored, for the tests of which reads the workers or the in-place path take.
ozu::RowJob unconverted_job(FILE* f, BitmapBuffer* buffer, const Depth& d, ozu::InPlace in_place) {
    return {f, buffer, nullptr, false, stored_row_size(24, d.width), 3 * d.width, convert_nothing, nullptr, in_place};
}

ImageFormat format_of(const Depth& d) { return d.bits > 8 ? IF_RGB : IF_Indexed; }

bool decode(const Depth& d, FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down) {
    if (d.bits == 64) return read_64BIT_data(f, buffer, callback, top_down);
    if (d.bits > 8) return read_RGB_data(f, buffer, 0xF800, 0x07E0, 0x001F, d.bits, callback, top_down);
    return read_data(f, buffer, d.bits, callback, top_down);
}

struct Outcome {
    bool ok = false;
    std::string pixels;
    std::size_t locked = 0;
};

// The stored rows read from a memory stream (one thread) or from a file in
// a scratch folder (workers).
Outcome read_rows(const Depth& d, const std::string& stored, bool from_file, progress_callback* callback,
                  bool top_down) {
    Outcome out;
    auto buffer = make_buffer(d.width, d.height, format_of(d));
    if (from_file) {
        TempDir dir;
        std::string path = dir.file("rows");
        write_file(path, stored);
        settle(path);
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return out;
        out.ok = decode(d, f, buffer.get(), callback, top_down);
        std::fclose(f);
    } else {
        ByteStream in(stored);
        out.ok = decode(d, in.get(), buffer.get(), callback, top_down);
    }
    out.pixels = all_bytes(*buffer);
    out.locked = buffer->LockedRows();
    return out;
}

void expect_same(const Outcome& one_thread, const Outcome& workers) {
    EXPECT_EQ(workers.ok, one_thread.ok);
    EXPECT_TRUE(workers.pixels == one_thread.pixels) << "rows differ";
    EXPECT_EQ(workers.locked, 0u);
    EXPECT_EQ(one_thread.locked, 0u);
}

// The same stored rows read from a memory stream (one thread, [0]) and from
// a file (workers, [1]), each with its progress lines. With `good` given,
// that many locks go through and every later one fails.
struct BothWays {
    Outcome outcome[2];
    std::vector<std::string> lines[2];
    unsigned locks_asked[2] = {0, 0};
};

BothWays read_both_ways(LuaFixture& lua, const Depth& d, const std::string& stored,
                        std::optional<unsigned> good = std::nullopt) {
    BothWays out;
    for (int from_file = 0; from_file < 2; ++from_file) {
        forget_last_progress(lua.L());
        lua.clear_status_lines();
        progress_callback record(lua.L(), "FromBMP");
        std::optional<FailingLocks> failing;
        if (good) failing.emplace(*good);
        out.outcome[from_file] = read_rows(d, stored, from_file != 0, &record, false);
        out.locks_asked[from_file] = FailingLocks::asked();
        out.lines[from_file] = lua.status_lines();
    }
    return out;
}

TEST(RowWorkers, TakenOnlyForBigImagesFromFiles) {
    const Depth big = {24, 701, 500};
    const Depth small = {24, 500, 500};  // 750 000 bytes in the buffer
    for (const Depth& d : {big, small}) {
        SCOPED_TRACE(d.width);
        TempDir dir;
        std::string path = dir.file("rows");
        write_file(path, noise(stored_bytes(d), 1));
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        auto buffer = make_buffer(d.width, d.height, IF_RGB);
        ozu::RowJob job = unconverted_job(f, buffer.get(), d, ozu::InPlace::kNo);
        EXPECT_EQ(ozu::read_rows_on_workers(job),
                  d.width == big.width ? ozu::WorkerRead::kDone : ozu::WorkerRead::kNotTaken);
        // Without the seam such images stay on the calling thread.
        ozu::set_worker_image_bytes(0);
        std::rewind(f);
        EXPECT_EQ(ozu::read_rows_on_workers(job), ozu::WorkerRead::kNotTaken);
        ozu::set_worker_image_bytes(kTestWorkerBytes);
        std::fclose(f);

        ByteStream in(noise(stored_bytes(d), 1));
        job.f = in.get();
        EXPECT_EQ(ozu::read_rows_on_workers(job), ozu::WorkerRead::kNotTaken);
        EXPECT_EQ(buffer->LockedRows(), 0u);
    }
}

// Any number of workers, none included: the calling thread reads the
// claims no worker has taken, wherever they fall.
TEST(RowWorkers, SameRowsAsOneThread) {
    for (unsigned count : kWorkerCounts) {
        MaxWorkers max(count);
        for (const Depth& d : kDepths) {
            for (bool top_down : {false, true}) {
                SCOPED_TRACE(std::to_string(d.bits) + (top_down ? " bits, top down, " : " bits, ") +
                             std::to_string(count) + " workers");
                std::string stored = noise(stored_bytes(d), static_cast<uint32_t>(d.bits));
                Outcome workers = read_rows(d, stored, true, nullptr, top_down);
                EXPECT_TRUE(workers.ok);
                expect_same(read_rows(d, stored, false, nullptr, top_down), workers);
            }
        }
    }
}

// Cut inside the last row's padding (still whole), inside the last row,
// inside a row in the middle, at a row boundary, and to nothing.
TEST(RowWorkers, ShortFilesAsOneThread) {
    for (unsigned count : kWorkerCounts) {
        MaxWorkers max(count);
        for (const Depth& d : {kDepths[3], kDepths[5], kDepths[6]}) {
            const std::size_t row = stored_row_size(d.bits, d.width);
            const std::size_t all = stored_bytes(d);
            for (std::size_t keep : {all - 1, all - row + 5, row * (d.height / 2) + 7, row * 3, std::size_t(0)}) {
                SCOPED_TRACE(std::to_string(d.bits) + " bits, " + std::to_string(keep) + " bytes, " +
                             std::to_string(count) + " workers");
                std::string stored = noise(all, 7).substr(0, keep);
                expect_same(read_rows(d, stored, false, nullptr, false), read_rows(d, stored, true, nullptr, false));
            }
        }
    }
}

TEST(RowWorkers, ProgressLinesAndCancellationAsOneThread) {
    LuaFixture lua;
    for (const Depth& d : {kDepths[0], kDepths[3], kDepths[5]}) {
        SCOPED_TRACE(d.bits);
        std::string stored = noise(stored_bytes(d), 3);
        const BothWays both = read_both_ways(lua, d, stored);
        EXPECT_EQ(both.lines[1], both.lines[0]);
        EXPECT_EQ(both.lines[1].size(), 9u);
        expect_same(both.outcome[0], both.outcome[1]);

        // A request seen at the first report stops both there, with success.
        Outcome outcomes[2];
        for (int from_file = 0; from_file < 2; ++from_file) {
            CancelScope scope;
            scope.request();
            progress_callback record(lua.L(), "FromBMP");
            outcomes[from_file] = read_rows(d, stored, from_file != 0, &record, true);
            EXPECT_FALSE(record.keep_going);
            EXPECT_FALSE(scope.pending());
        }
        EXPECT_TRUE(outcomes[1].ok);
        expect_same(outcomes[0], outcomes[1]);
    }
}

// The host's first progress callback changes the file: cuts it (to nothing
// or into the rows) or rewrites the rows after the report with other bytes
// of the same size. The rows up to that report are the old ones and every
// later row shows the change, as with one read a row: a cut file fails with
// the read error, a rewritten one is read whole. Both for a file written a
// moment ago and for one written long ago (whose rows are read ahead of the
// report, then read again).
TEST(RowWorkers, SourceChangedAtAReportShowsTheChange) {
    struct Change {
        const char* name;
        const char* keep;  // bytes kept of the file, or nil: rewrite
    };
    const Change changes[] = {{"cut to 0", "0"}, {"cut to 2000", "2000"}, {"rewritten", "nil"}};
    for (unsigned count : {ozu::kMaxRowWorkers, 0u, kInPlace}) {
        MaxWorkers max(count == kInPlace ? 0 : count);
        std::optional<InPlaceOnly> in_place;
        if (count == kInPlace) in_place.emplace();
        for (int bits : {8, 24}) {
            for (const Change& change : changes) {
                for (bool settled : {false, true}) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, " + change.name + (settled ? ", old file, " : ", ") +
                                 std::to_string(count) + " workers");
                    const Depth d = bits == 8 ? kDepths[3] : kDepths[5];
                    BmpFields s;
                    s.bpp = static_cast<uint16_t>(bits);
                    s.width = static_cast<int32_t>(d.width);
                    s.height = static_cast<int32_t>(d.height);
                    if (bits == 8) s.palette = grey_palette(256);
                    s.pixels = noise(stored_bytes(d), 5);
                    const std::string file = build_bmp(s);
                    const std::size_t pixels_at = file.size() - s.pixels.size();
                    TempDir dir;
                    std::string path = dir.file("changes.bmp");
                    write_file(path, file);
                    if (settled) settle(path);

                    LuaFixture lua;
                    forget_last_progress(lua.L());
                    // A rewrite flips every byte after the first report's row.
                    const unsigned k = (10 * d.height + 94) / 95;
                    const std::size_t flip_from = pixels_at + stored_row_size(bits, d.width) * (k + 1);
                    ASSERT_EQ(lua.run("local changed = false\n"
                                      "function CallBack(line)\n"
                                      "  status_lines[#status_lines + 1] = line\n"
                                      "  if changed then return end\n"
                                      "  changed = true\n"
                                      "  local f = io.open('" +
                                      path +
                                      "', 'rb')\n"
                                      "  local all = f:read('*a')\n"
                                      "  f:close()\n"
                                      "  local keep = " +
                                      change.keep +
                                      "\n"
                                      "  local kept\n"
                                      "  if keep then kept = all:sub(1, keep) else\n"
                                      "    local head = all:sub(1, " +
                                      std::to_string(flip_from) +
                                      ")\n"
                                      "    local tail = all:sub(" +
                                      std::to_string(flip_from + 1) +
                                      "):gsub('.', function(c)\n"
                                      "      return string.char(255 - c:byte()) end)\n"
                                      "    kept = head .. tail\n"
                                      "  end\n"
                                      "  f = io.open('" +
                                      path +
                                      "', 'wb') f:write(kept) f:close()\n"
                                      "end\n"),
                              "");
                    lua.clear_status_lines();
                    progress_callback record(lua.L(), "FromBMP");
                    ReadResult r = read_bmp_path(path, &record);
                    ASSERT_NE(r.image, nullptr);
                    EXPECT_EQ(r.image->LockedRows(), 0u);
                    const std::size_t row = stored_row_size(bits, d.width);
                    auto stored_pixel = [&](const std::string& pixels, unsigned y) {
                        const std::string at = pixels.substr(row * y, 3);
                        return bits == 8 ? at : std::string{at[2], at[1], at[0]};
                    };
                    EXPECT_EQ(row_bytes(*r.image, d.height - 1 - k).substr(0, 3), stored_pixel(s.pixels, k));
                    if (std::string(change.keep) == "nil") {
                        EXPECT_EQ(r.code, 0) << r.errors;
                        EXPECT_EQ(lua.status_lines().size(), 9u);
                        std::string flipped = s.pixels;
                        for (std::size_t i = row * (k + 1); i < flipped.size(); ++i)
                            flipped[i] = static_cast<char>(255 - static_cast<unsigned char>(flipped[i]));
                        for (unsigned y : {k + 1, d.height / 2, d.height - 1}) {
                            SCOPED_TRACE(y);
                            EXPECT_EQ(row_bytes(*r.image, d.height - 1 - y).substr(0, 3), stored_pixel(flipped, y));
                        }
                    } else {
                        EXPECT_EQ(r.code, -1);
                        EXPECT_NE(r.errors.find("##err_read_file##"), std::string::npos) << r.errors;
                        EXPECT_EQ(lua.status_lines().size(), 1u);
                        // The rest as created.
                        EXPECT_EQ(row_bytes(*r.image, d.height - 2 - k), std::string(r.image->Stride(), '\0'));
                    }
                }
            }
        }
    }
}

// A host whose Lock answers null (it may, when no memory is left) at the
// first row, in the middle and at the last row: the read fails as with one
// thread, with the same rows stored and the same progress lines, and leaves
// nothing locked.
TEST(RowWorkers, LockFailureAsOneThread) {
    LuaFixture lua;
    for (const Depth& d : {kDepths[0], kDepths[3], kDepths[5], kDepths[7]}) {
        const std::string stored = noise(stored_bytes(d), 11);
        for (unsigned good : {0u, d.height / 2, d.height - 1}) {
            SCOPED_TRACE(std::to_string(d.bits) + " bits, " + std::to_string(good) + " rows locked");
            const BothWays both = read_both_ways(lua, d, stored, good);
            for (unsigned asked : both.locks_asked) EXPECT_EQ(asked, good + 1) << "no lock tried after the failed one";
            EXPECT_FALSE(both.outcome[1].ok);
            EXPECT_EQ(both.lines[1], both.lines[0]);
            expect_same(both.outcome[0], both.outcome[1]);
        }
    }
}

// Read in place from kInPlaceImageBytes in the buffer, only rows whose
// stored bytes are the buffer's, and only from a file with a position.
TEST(InPlaceRows, TakenFromItsSizeForRowsOfTheBuffersBytesFromFiles) {
    const unsigned width = 1024;  // 3 KiB rows in the buffer
    const unsigned below = static_cast<unsigned>((ozu::kInPlaceImageBytes - 1) / (3 * width));
    for (unsigned height : {below, below + 1}) {
        for (ozu::InPlace kind : {ozu::InPlace::kConvert, ozu::InPlace::kNo}) {
            SCOPED_TRACE(std::to_string(height) + (kind == ozu::InPlace::kNo ? " rows, apart" : " rows, in place"));
            const Depth d = {24, width, height};
            const bool taken = kind != ozu::InPlace::kNo && 3u * width * height >= ozu::kInPlaceImageBytes;
            TempDir dir;
            std::string path = dir.file("rows");
            write_file(path, noise(stored_bytes(d), 1));
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            auto buffer = make_buffer(d.width, d.height, IF_RGB);
            ozu::RowJob job = unconverted_job(f, buffer.get(), d, kind);
            EXPECT_EQ(ozu::read_rows_in_place(job), taken ? ozu::WorkerRead::kDone : ozu::WorkerRead::kNotTaken);
            std::fclose(f);

            ByteStream in(noise(stored_bytes(d), 1));
            job.f = in.get();
            EXPECT_EQ(ozu::read_rows_in_place(job), ozu::WorkerRead::kNotTaken);
            EXPECT_EQ(buffer->LockedRows(), 0u);
        }
    }
}

// Rows read in place: the same rows, results and stopping points as from a
// memory stream, for every depth (those whose rows cannot be read in place
// take the scratch area), both row orders, and files cut short anywhere.
TEST(InPlaceRows, SameRowsAndShortFilesAsOneThread) {
    InPlaceOnly in_place;
    for (const Depth& d : kDepths) {
        for (bool top_down : {false, true}) {
            SCOPED_TRACE(std::to_string(d.bits) + (top_down ? " bits, top down" : " bits"));
            std::string stored = noise(stored_bytes(d), static_cast<uint32_t>(d.bits));
            Outcome here = read_rows(d, stored, true, nullptr, top_down);
            EXPECT_TRUE(here.ok);
            expect_same(read_rows(d, stored, false, nullptr, top_down), here);
        }
    }
    for (const Depth& d : {kDepths[3], kDepths[5], kDepths[8], kDepths[9]}) {
        const std::size_t row = stored_row_size(d.bits, d.width);
        const std::size_t all = stored_bytes(d);
        for (std::size_t keep : {all - 1, all - row + 5, row * (d.height / 2) + 7, row * 3, std::size_t(0)}) {
            SCOPED_TRACE(std::to_string(d.bits) + " bits, " + std::to_string(keep) + " bytes");
            std::string stored = noise(all, 7).substr(0, keep);
            Outcome here = read_rows(d, stored, true, nullptr, false);
            EXPECT_EQ(here.ok, keep == all - 1);
            expect_same(read_rows(d, stored, false, nullptr, false), here);
        }
    }
}

// The same progress lines, a stop at the first report, and a Lock that
// fails at the first row, in the middle and at the last row: no lock is
// asked for after the failed one, nothing stays locked.
TEST(InPlaceRows, ProgressCancellationAndLockFailuresAsOneThread) {
    InPlaceOnly in_place;
    LuaFixture lua;
    for (const Depth& d : {kDepths[3], kDepths[5], kDepths[9]}) {
        SCOPED_TRACE(std::to_string(d.bits) + " bits, width " + std::to_string(d.width));
        const std::string stored = noise(stored_bytes(d), 3);
        const BothWays both = read_both_ways(lua, d, stored);
        EXPECT_EQ(both.lines[1], both.lines[0]);
        EXPECT_EQ(both.lines[1].size(), 9u);
        expect_same(both.outcome[0], both.outcome[1]);

        Outcome outcomes[2];
        for (int from_file = 0; from_file < 2; ++from_file) {
            CancelScope scope;
            scope.request();
            progress_callback record(lua.L(), "FromBMP");
            outcomes[from_file] = read_rows(d, stored, from_file != 0, &record, true);
            EXPECT_FALSE(record.keep_going);
        }
        EXPECT_TRUE(outcomes[1].ok);
        expect_same(outcomes[0], outcomes[1]);

        for (unsigned good : {0u, d.height / 2, d.height - 1}) {
            SCOPED_TRACE(std::to_string(good) + " rows locked");
            const BothWays failing = read_both_ways(lua, d, stored, good);
            for (unsigned asked : failing.locks_asked) EXPECT_EQ(asked, good + 1);
            EXPECT_FALSE(failing.outcome[1].ok);
            EXPECT_EQ(failing.lines[1], failing.lines[0]);
            expect_same(failing.outcome[0], failing.outcome[1]);
        }
    }
}

}  // namespace
}  // namespace ozu_test
