// Where the bytes go: a new file gets the mode fopen would give it, a
// replaced file keeps its mode, a symlink leads to the file it names, and
// FIFOs and sockets are used in place and never renamed over or removed.
#include "bmp_codec.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::file_exists;
using ozu_test::read_file;
using ozu_test::write_file;

namespace {

typedef std::vector<std::string> Lines;

int write_to(const std::string& path, BitmapBuffer* image) {
    return write_BMP_file(const_cast<char*>(path.c_str()), image, nullptr);
}

std::string link_text(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

bool is_kind(const std::string& path, mode_t kind) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_saved(umask(mask)) {}
    ~UmaskScope() { umask(m_saved); }

private:
    mode_t m_saved;
};

TEST(WriteTarget, NewFileGetsTheModeOfAPlainFopen) {
    TempDir dir;
    auto image = make_image(IF_Gray, 5, 5);
    for (mode_t mask : {022, 027, 077, 0, 002}) {
        SCOPED_TRACE(mask);
        UmaskScope scope(mask);
        std::string ours = dir.file("ours" + std::to_string(mask) + ".bmp");
        std::string theirs = dir.file("fopen" + std::to_string(mask));
        ASSERT_EQ(write_to(ours, image.get()), 0);
        FILE* f = fopen(theirs.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        EXPECT_EQ(mode_of(ours), mode_of(theirs));
        EXPECT_EQ(mode_of(ours), 0666u & ~static_cast<unsigned>(mask));
    }
}

TEST(WriteTarget, ReplacedFileKeepsItsModeAndGetsTheNewBytes) {
    TempDir dir;
    auto image = make_image(IF_RGB, 6, 4);
    UmaskScope scope(077);  // what the umask says does not matter for a replaced file
    for (unsigned mode : {0600u, 0640u, 0604u, 0751u, 0666u}) {
        SCOPED_TRACE(mode);
        std::string path = dir.file("old.bmp");
        write_file(path, "old bytes");
        chmod(path.c_str(), mode);
        ASSERT_EQ(write_to(path, image.get()), 0);
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(read_file(path), expected_file(*image));
        EXPECT_EQ(folder_entries(dir.path()), Lines{"old.bmp"});
    }
}

TEST(WriteTarget, ReplacingPutsANewFileInPlaceInsteadOfOverwriting) {
    // A second name of the old file still shows the old bytes: the new file
    // only took over the name once it was complete.
    TempDir dir;
    write_file(dir.file("old.bmp"), "old bytes");
    ASSERT_EQ(link(dir.file("old.bmp").c_str(), dir.file("second_name").c_str()), 0);
    auto image = make_image(IF_Mono, 17, 3);
    ASSERT_EQ(write_to(dir.file("old.bmp"), image.get()), 0);
    EXPECT_EQ(read_file(dir.file("old.bmp")), expected_file(*image));
    EXPECT_EQ(read_file(dir.file("second_name")), "old bytes");
}

TEST(WriteTarget, SymlinkLeadsToTheFileItNames) {
    TempDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    write_file(dir.file("real/target.bmp"), "old");
    chmod(dir.file("real/target.bmp").c_str(), 0640);
    ASSERT_EQ(symlink("real/target.bmp", dir.file("relative").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("relative").c_str(), dir.file("chain").c_str()), 0);
    auto image = make_image(IF_Indexed, 7, 3, 72, 9);
    for (const char* name : {"relative", "chain"}) {
        SCOPED_TRACE(name);
        write_file(dir.file("real/target.bmp"), "old");
        ASSERT_EQ(write_to(dir.file(name), image.get()), 0);
        EXPECT_TRUE(is_kind(dir.file("relative"), S_IFLNK));
        EXPECT_TRUE(is_kind(dir.file("chain"), S_IFLNK));
        EXPECT_EQ(link_text(dir.file("relative")), "real/target.bmp");
        EXPECT_EQ(read_file(dir.file("real/target.bmp")), expected_file(*image));
        EXPECT_EQ(mode_of(dir.file("real/target.bmp")), 0640u);
    }
    EXPECT_EQ(folder_entries(dir.path()), (Lines{"chain", "real", "relative"}));
    EXPECT_EQ(folder_entries(dir.file("real")), Lines{"target.bmp"});
}

TEST(WriteTarget, DanglingSymlinkMakesTheFileItNames) {
    TempDir dir;
    ASSERT_EQ(symlink("made.bmp", dir.file("link").c_str()), 0);
    auto image = make_image(IF_Gray, 3, 3);
    ASSERT_EQ(write_to(dir.file("link"), image.get()), 0);
    EXPECT_TRUE(is_kind(dir.file("link"), S_IFLNK));
    EXPECT_EQ(read_file(dir.file("made.bmp")), expected_file(*image));
}

TEST(WriteTarget, SymlinkLoopCannotBeOpened) {
    TempDir dir;
    ASSERT_EQ(symlink("b", dir.file("a").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.file("b").c_str()), 0);
    auto image = make_image(IF_Gray, 3, 3);
    StderrCapture err;
    EXPECT_EQ(write_to(dir.file("a"), image.get()), -3);
    EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + strerror(ELOOP) + "\"\n");
    EXPECT_EQ(folder_entries(dir.path()), (Lines{"a", "b"}));
    EXPECT_EQ(link_text(dir.file("a")), "b");
}

// A FIFO is written in place, directly or through a symlink. Our end is
// opened for reading and writing, so neither side waits, and the images are
// small enough for the pipe's buffer.
TEST(WriteTarget, FifoIsWrittenInPlaceAndStays) {
    TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.file("to_pipe").c_str()), 0);
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto drain = [fd] {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    };
    auto image = make_image(IF_RGB, 9, 7);
    for (const char* name : {"pipe", "to_pipe"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(write_to(dir.file(name), image.get()), 0);
        EXPECT_EQ(drain(), expected_file(*image));
    }
    // A failed write cannot take back what reached the FIFO, and removes nothing.
    BitmapBuffer refused(4, 4, 0, IF_Format4, 72, 0, nullptr, false);
    {
        StderrCapture err;
        EXPECT_EQ(write_to(fifo, &refused), -1);
    }
    EXPECT_EQ(drain().size(), 54u);
    ::close(fd);
    EXPECT_TRUE(is_kind(fifo, S_IFIFO));
    EXPECT_EQ(folder_entries(dir.path()), (Lines{"pipe", "to_pipe"}));
}

TEST(WriteTarget, SocketCannotBeOpenedAndStays) {
    TempDir dir;
    std::string path = dir.file("sock");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto image = make_image(IF_Gray, 3, 3);
    {
        StderrCapture err;
        EXPECT_EQ(write_to(path, image.get()), -3);
        EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + strerror(ENXIO) + "\"\n");
    }
    ::close(s);
    EXPECT_TRUE(is_kind(path, S_IFSOCK));
    EXPECT_EQ(folder_entries(dir.path()), Lines{"sock"});
}

}  // namespace
