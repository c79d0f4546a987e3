// examples/convert.lua through the real host: both forms, every mode, and
// its messages and exit status on misuse.
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using ozu_test::ProgramRun;
using ozu_test::TempDir;

// Runs convert.lua in a child ozu-host and judges it from outside: by exit status, by the text on
// the two output streams, and by the bit depth in the headers of the files it wrote. Every test
// makes its own temporary folder, which is also the child's current folder, so relative names
// resolve there. Inputs come from the bundled samples or are written into that folder before the
// run. Depth 0 stands for a missing or unreadable output, so a conversion that wrote nothing fails
// the same comparison as one that wrote the wrong depth.
const std::string kSamples = std::string(OZU_EXAMPLES_DIR) + "/samples";

// The arguments go after the script's path, which makes them the script's own and not options of
// the host.
ProgramRun convert(const std::vector<std::string>& args, const TempDir& scratch) {
    std::vector<std::string> argv{OZU_HOST_PATH, std::string(OZU_EXAMPLES_DIR) + "/convert.lua"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ozu_test::run_program(argv, {scratch.path()});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bits per pixel of a written BMP file (offset 28 of the headers); 0 when unreadable.
int bits_per_pixel(const std::string& path) {
    // A missing file becomes an empty string, fails the length test below and gives 0, so callers
    // need no separate check that the output exists.
    std::string bytes = ozu_test::file_exists(path) ? ozu_test::read_file(path) : std::string();
    if (bytes.size() < 30 || bytes.compare(0, 2, "BM") != 0) return 0;
    // The depth is a 16-bit little-endian field: bytes 18 00 in hex give 24. The casts keep a byte
    // of 0x80 or more from turning negative where char is signed.
    return static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
}

TEST(ConvertScriptTest, OneFileInEveryMode) {
    TempDir dir;
    const struct {
        const char* mode;
        int bits;
    } cases[] = {{"rgb", 24}, {"gray", 8}, {"mono", 1}, {"asis", 8}, {nullptr, 8}};
    // A null mode leaves the third argument out, and the script must then report and act as asis:
    // the 8-bit sample stays at 8 bits.
    for (const auto& c : cases) {
        std::string mode = c.mode != nullptr ? c.mode : "asis";
        SCOPED_TRACE(mode);
        std::string out = dir.file(mode + ".bmp");
        std::vector<std::string> args{kSamples + "/palette8.bmp", out};
        if (c.mode != nullptr) args.push_back(c.mode);
        ProgramRun r = convert(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "convert: " + kSamples + "/palette8.bmp -> " + out + " (" + mode + ")")) << r.out;
        EXPECT_EQ(bits_per_pixel(out), c.bits);
    }
}

TEST(ConvertScriptTest, IntoAFolderKeepsTheName) {
    TempDir dir;
    // The source has 24 bits, so the 8 found under the same name in the folder shows a real
    // conversion and not a plain copy.
    ProgramRun r = convert({kSamples + "/rgb24.bmp", dir.path(), "gray"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bits_per_pixel(dir.file("rgb24.bmp")), 8);
}

TEST(ConvertScriptTest, FolderFormConvertsEveryBmpIntoANewFolder) {
    TempDir dir;
    // Neither out nor out/nested exists yet, so the script has to create both levels.
    std::string out = dir.file("out/nested");
    ProgramRun r = convert({kSamples, out, "mono"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // These eight names match the "8 of 8" below. A sample added to or removed from the folder
    // changes that count, so both must be updated together.
    for (const char* name : {"mono1.bmp", "palette4.bmp", "palette8.bmp", "rgb24.bmp", "rgb24_topdown.bmp",
                             "rgb565.bmp", "rle4.bmp", "rle8.bmp"}) {
        EXPECT_EQ(bits_per_pixel(out + "/" + name), 1) << name;
    }
    EXPECT_TRUE(contains(r.out, "convert: 8 of 8 files converted into " + out)) << r.out;
}

TEST(ConvertScriptTest, FailuresAndMisuseAreClear) {
    TempDir dir;
    ozu_test::write_file(dir.file("not-a.bmp"), "plain text, not an image");
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("mixed").c_str(), 0700), 0);
    ozu_test::write_file(dir.file("mixed/bad.bmp"), "nope");
    ozu_test::write_file(dir.file("mixed/good.bmp"), ozu_test::read_file(kSamples + "/rle8.bmp"));
    // Status 2 is for a wrong command line, 1 for files that could not be converted. No a.bmp
    // exists here, so the sepia row also shows that the mode is checked before the input is
    // opened. Messages are std::string because several are built from this run's folder.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: ozu-host convert.lua IN.bmp OUT.bmp"},
        {{"a.bmp"}, 2, "needs IN and OUT"},
        {{"a.bmp", "b.bmp", "rgb", "extra"}, 2, "needs IN and OUT"},
        {{"a.bmp", "b.bmp", "sepia"}, 2, "unknown mode sepia"},
        {{dir.file("absent.bmp"), dir.file("x.bmp")}, 1, "cannot read " + dir.file("absent.bmp") + " as BMP"},
        {{dir.file("not-a.bmp"), dir.file("x.bmp")}, 1, "cannot read " + dir.file("not-a.bmp") + " as BMP"},
        {{kSamples + "/rle8.bmp", dir.file("no/such/folder/x.bmp")}, 1, "cannot write"},
        {{dir.file("empty"), dir.file("out")}, 1, "no .bmp files in " + dir.file("empty")},
        {{dir.file("mixed"), dir.file("out2")}, 1, "cannot read " + dir.file("mixed/bad.bmp")},
    };
    for (const auto& c : cases) {
        ProgramRun r = convert(c.args, dir);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // The good file of the mixed folder was converted all the same.
    EXPECT_EQ(bits_per_pixel(dir.file("out2/good.bmp")), 8);
}

// A Ctrl-C during the first file's read: that file counts as cancelled,
// the next one is converted, and the run says so.
TEST(ConvertScriptTest, CancelledFileIsCountedAsCancelled) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0700), 0);
    // Both inputs are good copies of one sample, so the interrupt alone can make their results
    // differ.
    ozu_test::write_file(dir.file("in/a.bmp"), ozu_test::read_file(kSamples + "/rgb24.bmp"));
    ozu_test::write_file(dir.file("in/b.bmp"), ozu_test::read_file(kSamples + "/rgb24.bmp"));
    // Ctrl-C at the first progress line, then convert.lua itself.
    ozu_test::write_file(dir.file("interrupt_first.lua"),
                         "local pid = io.open('/proc/self/stat'):read('*n')\n"
                         "local sent = false\n"
                         "function CallBack(line)\n"
                         "  if sent or not line:find(':%', 1, true) then return end\n"
                         "  sent = true\n"
                         "  io.popen('kill -INT ' .. pid):close()\n"
                         "  for _ = 1, 100000 do\n"
                         "    local f = io.open('/proc/self/status') local s = f:read('*a') f:close()\n"
                         "    local p = s:match('ShdPnd:%s*(%x+)') if p == nil or tonumber(p, 16) == 0 then break end\n"
                         "  end\n"
                         "end\n"
                         "dofile('" +
                             std::string(OZU_EXAMPLES_DIR) + "/convert.lua')\n");
    ProgramRun r = ozu_test::run_program(
        {OZU_HOST_PATH, dir.file("interrupt_first.lua"), dir.file("in"), dir.file("out")}, {dir.path()});
    // Status 3 sets a cancelled run apart from failed files (1) and misuse (2).
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "convert: cancelled reading " + dir.file("in/a.bmp"))) << r.err;
    EXPECT_FALSE(contains(r.err, "cannot read")) << r.err;
    EXPECT_TRUE(contains(r.out, "convert: 1 of 2 files converted into " + dir.file("out") + ", 1 cancelled\n"))
        << r.out;
    // The cancelled file leaves no output, while b.bmp is written at its full 24 bits: the request
    // was used up by the first file and did not carry over.
    EXPECT_FALSE(ozu_test::file_exists(dir.file("out/a.bmp")));
    EXPECT_EQ(bits_per_pixel(dir.file("out/b.bmp")), 24);
}

}  // namespace
