// Where the bytes go: a new file gets the mode fopen would give it, a
// replaced file keeps its mode, and both are private while they are
// written; a symlink leads to the file it names, unless someone else
// planted it in a shared sticky folder; a long path works as long as the
// destination's own does; FIFOs and sockets are used in place and never
// renamed over or removed, and a FIFO nobody reads is refused at once.
#include "LBitmap.h"
#include "bmp_codec.h"
#include "program_run.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace writer_test;
using ozu_test::file_exists;
using ozu_test::LuaFixture;
using ozu_test::read_file;
using ozu_test::StderrCapture;
using ozu_test::TempDir;
using ozu_test::write_file;

namespace writer_test {
bool named_temp_files();  // named_temp_files_env.cpp: this run asked for named temporary files
}  // namespace writer_test

namespace {

typedef std::vector<std::string> Lines;

// Whether the file system of `folder` makes files without a name.
bool has_anonymous_files(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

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

// The mode is worked out while the rows are written (8- and 24-bit, by the
// calling thread as the worker writes) or at the end (1-bit).
TEST(WriteTarget, NewFileGetsTheModeOfAPlainFopen) {
    TempDir dir;
    for (ImageFormat format : {IF_Gray, IF_RGB, IF_Mono})
        for (mode_t mask : {022, 027, 077, 0, 002}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", umask " << mask);
            auto image = make_image(format, 5, 5);
            UmaskScope scope(mask);
            const std::string tag = std::to_string(format) + "-" + std::to_string(mask);
            std::string ours = dir.file("ours" + tag + ".bmp");
            std::string theirs = dir.file("fopen" + tag);
            ASSERT_EQ(write_to(ours, image.get()), 0);
            FILE* f = fopen(theirs.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fclose(f);
            EXPECT_EQ(mode_of(ours), mode_of(theirs));
            EXPECT_EQ(mode_of(ours), 0666u & ~static_cast<unsigned>(mask));
        }
}

// Under a default ACL the system ignores the umask; the file written must
// end with the mode and the ACL that a plain fopen gets there.
TEST(WriteTarget, NewFileUnderADefaultAclGetsWhatFopenGets) {
    TempDir dir;
    // Version 2; owner rw-, owning group r--, user 65534 rw-, mask rw-, other ---.
    const unsigned char acl[] = {2, 0,    0,    0,    0x01, 0,    6,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0,    6,
                                 0, 0xFE, 0xFF, 0,    0,    0x04, 0,    4, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,
                                 6, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
    if (setxattr(dir.path().c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << strerror(errno);
    UmaskScope scope(077);
    auto image = make_image(IF_Gray, 5, 5);
    ASSERT_EQ(write_to(dir.file("ours.bmp"), image.get()), 0);
    FILE* f = fopen(dir.file("theirs").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(mode_of(dir.file("ours.bmp")), mode_of(dir.file("theirs")));
    EXPECT_EQ(mode_of(dir.file("ours.bmp")), 0660u);
    auto access_acl = [](const std::string& path) {
        char buf[256];
        ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
    };
    EXPECT_EQ(access_acl(dir.file("ours.bmp")), access_acl(dir.file("theirs")));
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

namespace {

// The modes of the files created in a watched folder, looked up while the
// write that created them waits in its CallBack.
int g_watch = -1;
int g_watched_folder = -1;
std::vector<unsigned> g_created_modes;

int watching_callback(lua_State*) {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(g_watch, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            const inotify_event* e = reinterpret_cast<inotify_event*>(p);
            struct stat st;
            if (e->len > 0 && fstatat(g_watched_folder, e->name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                g_created_modes.push_back(st.st_mode & 07777);
        }
    }
    return 0;
}

}  // namespace

TEST(WriteTarget, FileBeingWrittenIsPrivateUntilComplete) {
    TempDir dir;
    UmaskScope scope(022);
    write_file(dir.file("old.bmp"), "old");
    chmod(dir.file("old.bmp").c_str(), 0644);
    g_watched_folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    g_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(g_watch, 0);
    ASSERT_GE(inotify_add_watch(g_watch, dir.path().c_str(), IN_CREATE), 0);
    LuaFixture lua;
    lua_pushcfunction(lua.L(), watching_callback);
    lua_setglobal(lua.L(), "CallBack");
    for (ImageFormat format : {IF_RGB, IF_Gray, IF_Mono, IF_Indexed}) {
        for (const char* name : {"old.bmp", "new.bmp"}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << name);
            g_created_modes.clear();
            auto image = make_image(format, 40, 300);
            progress_callback record(lua.L(), "ToBMP");
            std::string path = dir.file(name);
            ASSERT_EQ(write_BMP_file(const_cast<char*>(path.c_str()), image.get(), &record), 0);
            // A file without a name shows nothing until it is complete.
            if (named_temp_files() || !has_anonymous_files(dir.path())) ASSERT_FALSE(g_created_modes.empty());
            else EXPECT_TRUE(g_created_modes.empty());
            for (unsigned mode : g_created_modes) EXPECT_EQ(mode, 0600u);
            EXPECT_EQ(mode_of(path), 0644u);
            EXPECT_EQ(read_file(path), expected_file(*image));
        }
        unlink(dir.file("new.bmp").c_str());
    }
    ::close(g_watch);
    ::close(g_watched_folder);
    ozu_test::remove_cancel_semaphore();
}

namespace {

std::string g_removed_folder;

int removing_callback(lua_State*) {
    rmdir(g_removed_folder.c_str());
    return 0;
}

}  // namespace

// A file without a name that cannot be given one at the end (its folder went
// while it was written) is a failed write, never one reported as done.
TEST(WriteTarget, FileThatCannotBeNamedAtTheEndFailsTheWrite) {
    TempDir dir;
    if (named_temp_files() || !has_anonymous_files(dir.path())) GTEST_SKIP() << "no files without a name here";
    LuaFixture lua;
    lua_pushcfunction(lua.L(), removing_callback);
    lua_setglobal(lua.L(), "CallBack");
    for (ImageFormat format : {IF_RGB, IF_Gray, IF_Mono}) {
        SCOPED_TRACE(format);
        g_removed_folder = dir.file("going");
        ASSERT_EQ(mkdir(g_removed_folder.c_str(), 0755), 0);
        auto image = make_image(format, 40, 30);
        progress_callback record(lua.L(), "ToBMP");
        std::string path = g_removed_folder + "/new.bmp";
        StderrCapture err;
        EXPECT_EQ(write_BMP_file(const_cast<char*>(path.c_str()), image.get(), &record), -1);
        // Every byte was written: the reason is the system's, not a full disk.
        EXPECT_EQ(err.text(), "Error:##err_open_file## \"No such file or directory\"\n");
        EXPECT_FALSE(file_exists(g_removed_folder));
    }
    ozu_test::remove_cancel_semaphore();
}

namespace {

std::string g_blocking_folder;

int folder_making_callback(lua_State*) {
    if (mkdir(g_blocking_folder.c_str(), 0755) == 0) ozu_test::write_file(g_blocking_folder + "/inside", "x");
    return 0;
}

}  // namespace

// The rows are all written, but the rename is refused for a reason that has
// nothing to do with space (a folder took the name meanwhile; a sticky
// folder or a mount point refuse it likewise): the system's reason is
// reported, not a full disk, and nothing is left of the write.
TEST(WriteTarget, RenameRefusedReportsTheSystemsReason) {
    TempDir dir;
    LuaFixture lua;
    lua_pushcfunction(lua.L(), folder_making_callback);
    lua_setglobal(lua.L(), "CallBack");
    for (ImageFormat format : {IF_RGB, IF_Gray, IF_Mono}) {
        SCOPED_TRACE(format);
        g_blocking_folder = dir.file("taken.bmp");
        auto image = make_image(format, 40, 30);
        progress_callback record(lua.L(), "ToBMP");
        StderrCapture err;
        EXPECT_EQ(write_BMP_file(const_cast<char*>(g_blocking_folder.c_str()), image.get(), &record), -1);
        EXPECT_EQ(err.text(), "Error:##err_open_file## \"Is a directory\"\n");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"taken.bmp"});
        EXPECT_EQ(folder_entries(g_blocking_folder), std::vector<std::string>{"inside"});
        ASSERT_EQ(unlink((g_blocking_folder + "/inside").c_str()), 0);
        ASSERT_EQ(rmdir(g_blocking_folder.c_str()), 0);
    }
    ozu_test::remove_cancel_semaphore();
}

namespace {

std::string g_appearing_file;

// Someone else makes the file at the path while ours is written.
int appearing_callback(lua_State*) {
    if (!file_exists(g_appearing_file)) write_file(g_appearing_file, "theirs");
    return 0;
}

}  // namespace

// A new file goes to its name at once when complete; a file that took the
// name meanwhile is replaced as an old one would be, never kept beside ours
// under a leftover name nor reported as a failure.
TEST(WriteTarget, FileThatTookTheNameMidWriteIsReplaced) {
    TempDir dir;
    LuaFixture lua;
    lua_pushcfunction(lua.L(), appearing_callback);
    lua_setglobal(lua.L(), "CallBack");
    for (ImageFormat format : {IF_RGB, IF_Gray, IF_Mono}) {
        SCOPED_TRACE(format);
        g_appearing_file = dir.file("new.bmp");
        auto image = make_image(format, 40, 30);
        progress_callback record(lua.L(), "ToBMP");
        ASSERT_EQ(write_BMP_file(const_cast<char*>(g_appearing_file.c_str()), image.get(), &record), 0);
        EXPECT_EQ(read_file(g_appearing_file), expected_file(*image));
        EXPECT_EQ(ozu_test::folder_entries(dir.path()), Lines{"new.bmp"});
        unlink(g_appearing_file.c_str());
    }
    ozu_test::remove_cancel_semaphore();
}

namespace {

const uid_t kNobody = 65534;

// Runs a command as another user, through setpriv; its exit code.
int run_as(uid_t uid, const std::vector<std::string>& command) {
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(uid), "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    return ozu_test::run_program(args).status;
}

}  // namespace

// A link another user planted in a /tmp-like folder must not lead a
// privileged write to a file of its choosing; a link of our own, or of the
// folder's owner, or one in an ordinary folder, is followed as always.
// Folders a link is planted in: who owns the folder and the link, and
// whether the kernel's rule lets the link be followed.
struct StickyCase {
    const char* folder;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
};
const StickyCase kStickyCases[] = {{"shared", 01777, 0, kNobody, false},
                                   {"shared_mine", 01777, 0, 0, true},
                                   {"shared_owners", 01777, kNobody, kNobody, true},
                                   {"plain_open", 0777, 0, kNobody, true},
                                   {"sticky_closed", 01755, kNobody, kNobody, true}};

TEST(WriteTarget, PlantedLinkInAStickySharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string secret = dir.file("secret");
    write_file(secret, "root only");
    chmod(secret.c_str(), 0600);
    auto image = make_image(IF_RGB, 9, 9);
    for (const StickyCase& c : kStickyCases) {
        SCOPED_TRACE(c.folder);
        write_file(secret, "root only");
        std::string folder = dir.file(c.folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        std::string link = folder + "/out.bmp";
        if (c.link_owner == 0) ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
        else ASSERT_EQ(run_as(c.link_owner, {"/bin/ln", "-s", secret, link}), 0);
        StderrCapture err;
        int code = write_to(link, image.get());
        std::string text = err.text();
        EXPECT_TRUE(is_kind(link, S_IFLNK));
        EXPECT_EQ(link_text(link), secret);
        EXPECT_EQ(folder_entries(folder), Lines{"out.bmp"});
        if (c.followed) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_file(secret), expected_file(*image));
        } else {
            EXPECT_EQ(code, -3);
            EXPECT_EQ(text, std::string("Error:##err_open_file## \"") + strerror(EACCES) + "\"\n");
            EXPECT_EQ(read_file(secret), "root only");
        }
        EXPECT_EQ(mode_of(secret), 0600u);
    }
}

// The same rule for a link that names a folder on the way: a planted
// `sub` -> a folder of root's does not lead the write into it.
TEST(WriteTarget, PlantedFolderLinkInAStickySharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string private_folder = dir.file("private");
    ASSERT_EQ(mkdir(private_folder.c_str(), 0700), 0);
    auto image = make_image(IF_RGB, 9, 9);
    for (const StickyCase& c : kStickyCases) {
        SCOPED_TRACE(c.folder);
        std::string folder = dir.file(c.folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        std::string link = folder + "/sub";
        if (c.link_owner == 0) ASSERT_EQ(symlink(private_folder.c_str(), link.c_str()), 0);
        else ASSERT_EQ(run_as(c.link_owner, {"/bin/ln", "-s", private_folder, link}), 0);
        const std::string name = std::string(c.folder) + ".bmp";
        StderrCapture err;
        int code = write_to(link + "/" + name, image.get());
        std::string text = err.text();
        EXPECT_EQ(folder_entries(folder), Lines{"sub"});
        if (c.followed) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_file(private_folder + "/" + name), expected_file(*image));
        } else {
            EXPECT_EQ(code, -3);
            EXPECT_EQ(text, std::string("Error:##err_open_file## \"") + strerror(EACCES) + "\"\n");
            EXPECT_FALSE(file_exists(private_folder + "/" + name));
        }
    }
}

// /dev/stdout when standard output is a pipe, /dev/fd/N: links of /proc
// whose text ("pipe:[1234]") names no file; the kernel opens the pipe.
TEST(WriteTarget, PipeNamedByAProcLinkIsWrittenInPlace) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string got;
    std::thread reader([&got, fd = ends[0]] {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    auto image = make_image(IF_RGB, 130, 170);
    const int code = write_to("/dev/fd/" + std::to_string(ends[1]), image.get());
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, expected_file(*image));
}

// A destination whose path fits the system's limit is written even where
// the temporary name beside it would not fit as a whole path.
TEST(WriteTarget, LongPathNearTheLimitIsWritten) {
    TempDir dir;
    const std::string component(200, 'd');
    std::string folder = dir.path();
    const std::string leaf = "/x.bmp";
    while (folder.size() + 1 + component.size() + leaf.size() < PATH_MAX - 1) {
        folder += "/" + component;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    }
    while (folder.size() + leaf.size() < PATH_MAX - 8) {
        folder += "/e";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    }
    std::string path = folder + leaf;
    ASSERT_LT(path.size(), static_cast<std::size_t>(PATH_MAX));
    ASSERT_GT(folder.size() + std::strlen("/.ozu-4194304-ffffffffffffffff.tmp"), static_cast<std::size_t>(PATH_MAX));
    auto image = make_image(IF_Gray, 6, 5);
    for (int round = 0; round < 2; ++round) {  // new, then replaced
        SCOPED_TRACE(round);
        ASSERT_EQ(write_to(path, image.get()), 0);
        EXPECT_EQ(read_file(path), expected_file(*image));
        EXPECT_EQ(folder_entries(folder), Lines{"x.bmp"});
    }
}

// Nobody reads the FIFO: the write is refused at once instead of waiting for
// ever; the alarm fails the test should it wait all the same.
TEST(WriteTarget, FifoWithoutAReaderIsRefusedAtOnce) {
    TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", dir.file("to_pipe").c_str()), 0);
    auto image = make_image(IF_RGB, 9, 7);
    signal(SIGALRM, SIG_DFL);
    alarm(30);
    for (const char* name : {"pipe", "to_pipe"}) {
        SCOPED_TRACE(name);
        StderrCapture err;
        EXPECT_EQ(write_to(dir.file(name), image.get()), -3);
        EXPECT_EQ(err.text(), std::string("Error:##err_open_file## \"") + strerror(ENXIO) + "\"\n");
    }
    alarm(0);
    EXPECT_TRUE(is_kind(fifo, S_IFIFO));
    EXPECT_EQ(folder_entries(dir.path()), (Lines{"pipe", "to_pipe"}));
}
