// Rows handed past the stream's buffer must come out exactly as fwrite
// would have written them: the same bytes, the same stream position, and a
// failing write (a file-size limit) noticed at the same row; and every row
// handed over is released.
#include "row_stream.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::read_file;
using ozu_test::TempDir;

namespace {

struct Shape {
    std::size_t buffer;  // the stream's buffer
    std::size_t header;  // bytes already in it
    unsigned row;        // pixel bytes of a row
    unsigned padding;
    unsigned rows;
};

const Shape kShapes[] = {
    {4096, 54, 512, 0, 40},    {4096, 1078, 1000, 0, 30}, {4096, 62, 1001, 3, 30},
    {4096, 0, 4096, 0, 9},     {4096, 54, 4095, 1, 9},    {5000, 54, 9000, 0, 7},    // rows beyond the buffer
    {5000, 1078, 12289, 3, 5}, {65536, 54, 24000, 0, 20}, {4096, 4000, 600, 0, 20},  // a nearly full buffer at the
                                                                                     // start
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.buffer << "/" << s.header << "/" << s.row << "+" << s.padding;
}

FILE* open_with(const std::string& path, std::vector<char>* buffer, const Shape& s) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return nullptr;
    buffer->assign(s.buffer, 0);
    setvbuf(f, buffer->data(), _IOFBF, s.buffer);
    std::string header(s.header, 'H');
    if (!header.empty()) fwrite(header.data(), 1, header.size(), f);
    return f;
}

// Writes the rows both ways; answers how many rows each accepted before
// its first failure, plus the positions the streams report at the end.
struct Outcome {
    unsigned plain_rows, mirrored_rows;
    long plain_at, mirrored_at;
    std::size_t locked_after;
    bool gathered;
};

Outcome write_both(const Shape& s, const std::string& plain, const std::string& mirrored) {
    static const unsigned char kZeros[4] = {0, 0, 0, 0};
    Outcome o{};
    auto image = make_image(IF_Gray, s.row, s.rows);
    std::vector<char> buf_a, buf_b;
    FILE* a = open_with(plain, &buf_a, s);
    FILE* b = open_with(mirrored, &buf_b, s);
    if (a == nullptr || b == nullptr) return o;
    o.plain_rows = s.rows;
    for (unsigned r = 0; r < s.rows; ++r) {
        const unsigned char* row = image->Row(r);
        if (fwrite(row, 1, s.row, a) != s.row || (s.padding && fwrite(kZeros, 1, s.padding, a) != s.padding)) {
            o.plain_rows = r;
            break;
        }
    }
    o.mirrored_rows = s.rows;
    {
        ozu::RowStream out(b, image.get(), s.row);
        o.gathered = out.gathers();
        for (unsigned r = 0; r < s.rows; ++r) {
            if (!out.put(image->Lock(r, 1), s.row, s.padding)) {
                o.mirrored_rows = r;
                break;
            }
        }
    }
    o.locked_after = image->LockedRows();
    fflush(a);
    fflush(b);
    o.plain_at = ftell(a);
    o.mirrored_at = ftell(b);
    fclose(a);
    fclose(b);
    return o;
}

class RowStreamMirror : public testing::TestWithParam<Shape> {};

TEST_P(RowStreamMirror, SameBytesAndPositionAsFwrite) {
    const Shape& s = GetParam();
    TempDir dir;
    Outcome o = write_both(s, dir.file("plain"), dir.file("mirrored"));
    EXPECT_EQ(o.plain_rows, s.rows);
    EXPECT_EQ(o.mirrored_rows, s.rows);
    EXPECT_EQ(o.mirrored_at, o.plain_at);
    EXPECT_EQ(o.locked_after, 0u);
    // With nothing in the buffer yet, the first fwrite decides how it is used.
    EXPECT_EQ(o.gathered, s.header > 0 && s.header < s.buffer);
    std::string want = read_file(dir.file("plain"));
    EXPECT_EQ(want.size(), s.header + static_cast<std::size_t>(s.row + s.padding) * s.rows);
    EXPECT_TRUE(read_file(dir.file("mirrored")) == want);
}

// In a child with a file-size limit: each limit from inside the header to
// past the end fails both ways at the same row (or neither fails).
TEST_P(RowStreamMirror, FailsAtTheSameRowAsFwrite) {
    const Shape& s = GetParam();
    const std::size_t total = s.header + static_cast<std::size_t>(s.row + s.padding) * s.rows;
    const std::size_t step = total / 23 + 1;
    for (std::size_t limit = s.header / 2; limit <= total + step; limit += step) {
        SCOPED_TRACE(limit);
        TempDir dir;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit l = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &l);
            Outcome o = write_both(s, dir.file("plain"), dir.file("mirrored"));
            ssize_t n = write(fds[1], &o, sizeof o);
            _exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 1);
        }
        close(fds[1]);
        Outcome o{};
        ssize_t n = read(fds[0], &o, sizeof o);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof o));
        EXPECT_EQ(o.mirrored_rows, o.plain_rows);
        EXPECT_EQ(o.locked_after, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowStreamMirror, testing::ValuesIn(kShapes));

// A stream on no descriptor, or rows too short to gather, take the plain
// fwrite path: the rows are released at once.
TEST(RowStreamPlain, StreamWithoutDescriptorReleasesEachRowAtOnce) {
    auto image = make_image(IF_Gray, 2000, 3);
    FILE* f = failing_stream(1u << 20);
    ASSERT_NE(f, nullptr);
    {
        ozu::RowStream out(f, image.get(), 2000);
        for (unsigned r = 0; r < 3; ++r) {
            EXPECT_TRUE(out.put(image->Lock(r, 1), 2000, 0));
            EXPECT_EQ(image->LockedRows(), 0u);
        }
    }
    fclose(f);
}

}  // namespace
