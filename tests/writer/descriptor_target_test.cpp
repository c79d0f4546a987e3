// Paths that stand for a descriptor of the writing process (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) naming a regular file: the image goes where
// the descriptor's own writes would, at its offset or its end, and the file
// behind it is never replaced. Run through the reference host with its
// standard streams set up by a shell, as a user would.
#include "program_run.h"
#include "scratch_folder.h"
#include "test_support.h"
#include "writer_helpers.h"

#include <gtest/gtest.h>

#include <vector>
#include <string>

namespace writer_test {
namespace {

using ozu_test::ProgramRun;
using ozu_test::read_file;
using ozu_test::run_program;
using ozu_test::TempDir;
using ozu_test::write_file;

const std::string kRegistered = "registered - BMP plug-in\n";

// Writes a 40 x 30 24-bit image to arg[1]; says on standard error what
// ToBMP reported and answered (the host shows no status lines on a pipe).
const char kScript[] =
    "function CallBack(line) io.stderr:write(line .. '\\n') end\n"
    "local ok = ToBMP(LBitmap.new(40, 30, 3, 72), arg[1])\n"
    "io.stderr:write('answer ' .. tostring(ok) .. '\\n')\n";

// The file a 40 x 30 24-bit image makes: 54 + 30 rows of 120 bytes.
const std::size_t kImageBytes = 54 + 30 * 120;

// Runs `shell` with $0 the host, $1 the script, in `dir`.
ProgramRun run_shell(const TempDir& dir, const std::string& shell) {
    write_file(dir.file("w.lua"), kScript);
    return run_program({"/bin/sh", "-c", shell, OZU_HOST_PATH, dir.file("w.lua")}, {dir.path()});
}

// The file without the host's registration line (the host's own output,
// wherever its buffering puts it).
std::string without_registration(std::string bytes) {
    const std::size_t at = bytes.find(kRegistered);
    if (at != std::string::npos) bytes.erase(at, kRegistered.size());
    return bytes;
}

// Whether `bytes` holds at `at` a BMP file of the image's size.
bool image_at(const std::string& bytes, std::size_t at) {
    return bytes.size() >= at + kImageBytes && bytes.compare(at, 2, "BM") == 0 && u32(bytes, at + 2) == kImageBytes;
}

// Also by the process's own number and one of its threads' (the host runs
// in the shell's process, through exec).
TEST(DescriptorTarget, AppendingStandardOutputKeepsTheEarlierLines) {
    for (const char* path : {"/dev/stdout", "/proc/$$/fd/1", "/proc/$$/task/$$/fd/1"}) {
        SCOPED_TRACE(path);
        TempDir dir;
        write_file(dir.file("log.txt"), "line 1\nline 2\n");
        ProgramRun r = run_shell(dir, std::string("exec \"$0\" \"$1\" ") + path + " >> log.txt");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("ToBMP:OK\nanswer true\n"), std::string::npos) << r.err;
        const std::string log = without_registration(read_file(dir.file("log.txt")));
        const std::string before = "line 1\nline 2\n";
        EXPECT_EQ(log.substr(0, before.size()), before);
        EXPECT_TRUE(image_at(log, before.size()));
        EXPECT_EQ(log.size(), before.size() + kImageBytes);
    }
}

TEST(DescriptorTarget, WritesBetweenTheShellsLinesAtTheDescriptorsOffset) {
    for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(path);
        TempDir dir;
        write_file(dir.file("f"), std::string(20000, 'x'));  // replaced by the shell's '>'
        ProgramRun r = run_shell(dir, std::string("{ echo header; \"$0\" \"$1\" ") + path + "; echo trailer; } > f");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("ToBMP:OK\nanswer true\n"), std::string::npos) << r.err;
        const std::string f = without_registration(read_file(dir.file("f")));
        const std::string before = "header\n";
        EXPECT_EQ(f.substr(0, before.size()), before);
        EXPECT_TRUE(image_at(f, before.size()));
        EXPECT_EQ(f.substr(before.size() + kImageBytes), "trailer\n");
        EXPECT_EQ(ozu_test::folder_entries(dir.path()), (std::vector<std::string>{"f", "w.lua"}));
    }
}

// Standard input is open for reading only: refused, the file untouched.
TEST(DescriptorTarget, DescriptorOpenForReadingIsRefused) {
    TempDir dir;
    write_file(dir.file("in.txt"), "keep me\n");
    ProgramRun r = run_shell(dir, "\"$0\" \"$1\" /proc/self/fd/0 < in.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ToBMP:FAIL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("##err_open_file##"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("answer false\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("in.txt")), "keep me\n");
    EXPECT_EQ(ozu_test::folder_entries(dir.path()), (std::vector<std::string>{"in.txt", "w.lua"}));
}

// A descriptor of a file that has been removed: written there, and no file
// appears under the name the link shows ("gone.bmp (deleted)").
TEST(DescriptorTarget, RemovedFileGetsNoNewName) {
    TempDir dir;
    ProgramRun r = run_shell(dir,
                             "exec 3> gone.bmp; rm gone.bmp; \"$0\" \"$1\" /dev/fd/3 && "
                             "wc -c < /proc/self/fd/3 >&2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ToBMP:OK\nanswer true\n" + std::to_string(kImageBytes) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ozu_test::folder_entries(dir.path()), (std::vector<std::string>{"w.lua"}));
}

}  // namespace
}  // namespace writer_test
