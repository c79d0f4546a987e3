// The plug-in in interpreters that are no host of ours: the plain lua5.1
// and LuaJIT. They define no "LBitmap" metatable and make no cancellation
// set; images must still be freed, ToBMP must take what FromBMP made, and no
// semaphore set may be left behind. And on a host's libraries that are not
// our stand-ins: the plug-in may call only what every host provides.
#include "CancelRequest.h"
#include "bmp_builder.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using ozu_test::ProgramRun;
using ozu_test::TempDir;

// 200 reads of a 2 MB image, kept by nobody.
const char kScript[] =
    "package.loadlib(arg[1], 'register_in_engine')()\n"
    "print('pid ' .. io.open('/proc/self/stat'):read('*n'))\n"
    "local image = FromBMP('big.bmp')\n"
    "assert(type(image) == 'userdata' and type(getmetatable(image).__gc) == 'function')\n"
    "print('write ' .. tostring(ToBMP(image, 'copy.bmp')))\n"
    "image = nil\n"
    "for i = 1, 200 do assert(FromBMP('big.bmp')) end\n"
    "collectgarbage()\n"
    "for line in io.lines('/proc/self/status') do\n"
    "  local peak = line:match('^VmHWM:%s*(%d+)')\n"
    "  if peak then print('peak ' .. peak) end\n"
    "end\n";

const long kImageKb = 2 * 1024;
// Each image made steps the collector by its size, so a loop that drops an
// image a call holds a few at a time (about 10 MB at the peak); a collector
// paced by the interpreter's own heap alone lets dozens pile up (75 MB in
// lua5.1).
const long kPeakLimitKb = 24 * kImageKb;

TEST(PlainInterpreterTest, ReadsWritesFreesAndLeavesNoSet) {
    if (std::string(OZU_SANITIZE) != "") GTEST_SKIP() << "an interpreter without the sanitizer runtime";
    for (const char* interpreter : {"/usr/bin/lua5.1", "/usr/bin/luajit"}) {
        SCOPED_TRACE(interpreter);
        if (access(interpreter, X_OK) != 0) {
            ADD_FAILURE() << interpreter << " is missing";
            continue;
        }
        TempDir dir;
        ozu_test::BmpFields fields;
        fields.width = 1000;
        fields.height = 700;
        fields.bpp = 24;
        fields.pixels = std::string(3000ull * 700, '\x5a');
        ozu_test::write_file(dir.file("big.bmp"), ozu_test::build_bmp(fields));
        ozu_test::write_file(dir.file("plain.lua"), kScript);
        ProgramRun r = ozu_test::run_program({interpreter, "plain.lua", OZU_PLUGIN_PATH}, {dir.path()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        std::size_t pid_at = r.out.find("pid ");
        ASSERT_NE(pid_at, std::string::npos) << r.out;
        pid_t pid = static_cast<pid_t>(std::atoi(r.out.c_str() + pid_at + 4));
        EXPECT_TRUE(r.out.find("write true\n") != std::string::npos) << r.out;
        std::size_t peak_at = r.out.find("peak ");
        ASSERT_NE(peak_at, std::string::npos) << r.out;
        EXPECT_LT(std::atol(r.out.c_str() + peak_at + 5), kPeakLimitKb) << "images are not freed";
        EXPECT_EQ(ozu_test::read_file(dir.file("copy.bmp")).size(), ozu_test::read_file(dir.file("big.bmp")).size());
        EXPECT_EQ(ozu::find_cancel_set(ozu::cancel_key(dir.path().c_str(), pid)), -1) << "a set was left behind";
    }
}

// The symbols `nm -D -C` lists for a shared library: undefined ones, or
// those it defines.
std::set<std::string> dynamic_symbols(const std::string& library, bool undefined) {
    ProgramRun r =
        ozu_test::run_program({"/usr/bin/nm", "-D", "-C", undefined ? "--undefined-only" : "--defined-only", library});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> T name(args)" or "<blanks> U name(args)"
        std::size_t kind = line.find_first_not_of(' ', line.find_first_not_of("0123456789abcdef"));
        if (kind == std::string::npos || kind + 2 > line.size()) continue;
        names.insert(line.substr(kind + 2));
    }
    return names;
}

// The members docs/embedding.md says a host provides: the list under its
// heading "What the plug-in calls in the host's libraries".
std::set<std::string> documented_members() {
    std::ifstream doc(std::string(OZU_DOCS_DIR) + "/embedding.md");
    std::set<std::string> members;
    bool inside = false;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("## ", 0) == 0) inside = line == "## What the plug-in calls in the host's libraries";
        if (!inside || line.rfind("- `", 0) != 0) continue;
        std::size_t end = line.find('`', 3);
        if (end != std::string::npos) members.insert(line.substr(3, end - 3));
    }
    return members;
}

// A member that only our stand-in has (CopiesEveryLock, LockedRows, Row)
// would work against it and fail on the host the plug-in is for.
TEST(PluginOnAnyHostTest, CallsOnlyTheLibraryMembersEveryHostProvides) {
    const std::string folder = std::string(OZU_IMAGE_LIB_PATH).substr(0, std::string(OZU_IMAGE_LIB_PATH).rfind('/'));
    std::set<std::string> provided = dynamic_symbols(OZU_IMAGE_LIB_PATH, false);
    for (const std::string& name : dynamic_symbols(folder + "/libqvlog.so", false)) provided.insert(name);
    const std::set<std::string> documented = documented_members();
    ASSERT_GE(documented.size(), 5u) << "the list in docs/embedding.md was not found";
    std::set<std::string> used;
    for (const std::string& name : dynamic_symbols(OZU_PLUGIN_PATH, true))
        if (provided.count(name) != 0) used.insert(name);
    EXPECT_TRUE(used.count("BitmapBuffer::Lock(unsigned int, unsigned int)") != 0) << "no use of the library found";
    for (const std::string& name : used) EXPECT_TRUE(documented.count(name) != 0) << "the plug-in calls " << name;
}

}  // namespace
