// examples/convert.lua through the real host: both forms, every mode, and
// its messages and exit status on misuse.
#include "file_helpers.h"
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using ozu_test::ProgramRun;
using ozu_test::TempDir;

// Runs convert.lua as a child process of the real host and judges it from outside: by exit status,
// the text on both output streams, and the bit depth found in the BMP files it leaves. A test
// makes a temporary folder, passes arguments through convert(), then looks at the results with
// contains() and bits_per_pixel(). The statuses expected are 0 for success, 1 for a failed
// conversion, 2 for misuse and 3 for a run with a cancelled file. The sample folder is shared and
// only read, so outputs go into the temporary folder.
const std::string kSamples = std::string(OZU_EXAMPLES_DIR) + "/samples";

// The host is the program and the script its first argument, so args arrive as the script's own.
// The scratch folder becomes the working directory, where relative names such as a.bmp are looked
// up.
ProgramRun convert(const std::vector<std::string>& args, const TempDir& scratch) {
    std::vector<std::string> argv{OZU_HOST_PATH, std::string(OZU_EXAMPLES_DIR) + "/convert.lua"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ozu_test::run_program(argv, {scratch.path()});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Bits per pixel of a written BMP file (offset 28 of the headers); 0 when unreadable.
int bits_per_pixel(const std::string& path) {
    // A missing file is treated as an empty one and so ends in 0, which no test expects; an absent
    // output therefore fails the comparison instead of stopping the test.
    std::string bytes = ozu_test::file_exists(path) ? ozu_test::read_file(path) : std::string();
    // The size test comes first because bytes 28 and 29 are read below: 30 bytes is the shortest
    // text that has both.
    if (bytes.size() < 30 || bytes.compare(0, 2, "BM") != 0) return 0;
    // The field is little-endian, so 24 is stored as 18 00 in hex and gives 24 | 0 << 8. The casts
    // keep a byte above 127 from turning negative and spoiling the result.
    return static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
}

// The folder outlives the loop because the pixel comparison at the end needs asis-mono1.bmp,
// written by one of the cases.
TEST(ConvertScriptTest, OneFileInEveryMode) {
    TempDir dir;
    const struct {
        const char* mode;
        int bits;
        const char* input;
    } cases[] = {{"rgb", 24, "palette8.bmp"},
                 {"gray", 8, "palette8.bmp"},
                 {"mono", 1, "palette8.bmp"},
                 {"asis", 8, "palette8.bmp"},
                 {nullptr, 8, "palette8.bmp"},
                 // A black-and-white image stays 1-bit as it is.
                 {"asis", 1, "mono1.bmp"},
                 {"gray", 8, "mono1.bmp"}};
    for (const auto& c : cases) {
        // A null mode means that no mode argument is passed. The script then has to name asis in
        // its message, which shows what its default is.
        std::string mode = c.mode != nullptr ? c.mode : "asis";
        SCOPED_TRACE(mode + " " + c.input);
        std::string out = dir.file(mode + "-" + c.input);
        std::string in = kSamples + "/" + c.input;
        std::vector<std::string> args{in, out};
        if (c.mode != nullptr) args.push_back(c.mode);
        ProgramRun r = convert(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "convert: " + in + " -> " + out + " (" + mode + ")")) << r.out;
        EXPECT_EQ(bits_per_pixel(out), c.bits);
    }
    // The same pixels, bit for bit: the 1-bit file read back as it was.
    ozu_test::write_file(dir.file("same.lua"),
                         "local a, b = FromBMP(arg[1]), FromBMP(arg[2])\n"
                         "for y = 0, a:height() - 1 do for x = 0, a:width() - 1 do\n"
                         "  assert(a:palette(a:pixel(x, y)) == b:palette(b:pixel(x, y)), x .. ',' .. y)\n"
                         "end end\n"
                         "print('same')\n");
    // Colours are compared through each image's palette, so a different order of palette entries
    // would still count as equal. The first differing pixel raises an error with its coordinates,
    // and then "same" is not printed.
    ProgramRun same = ozu_test::run_program(
        {OZU_HOST_PATH, dir.file("same.lua"), kSamples + "/mono1.bmp", dir.file("asis-mono1.bmp")});
    EXPECT_EQ(same.out, "same\n") << same.err;
}

// Several inputs, files and folders alike, into a folder.
TEST(ConvertScriptTest, SeveralInputsIntoAFolder) {
    TempDir dir;
    // The folder "out" does not exist yet and has no trailing slash; with two inputs before it,
    // the last path is still taken as a folder and created.
    ProgramRun r = convert({kSamples + "/rgb24.bmp", kSamples + "/rle8.bmp", dir.file("out"), "mono"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bits_per_pixel(dir.file("out/rgb24.bmp")), 1);
    EXPECT_EQ(bits_per_pixel(dir.file("out/rle8.bmp")), 1);
    EXPECT_TRUE(contains(r.out, "convert: 2 of 2 files converted into " + dir.file("out") + "\n")) << r.out;
    // Eight samples come from the folder, and rle8.bmp is named once more by itself. The duplicate
    // is counted again, which gives 9 of 9.
    ProgramRun mixed = convert({kSamples, kSamples + "/rle8.bmp", dir.file("all/")}, dir);
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_TRUE(contains(mixed.out, "convert: 9 of 9 files converted into " + dir.file("all/") + "\n")) << mixed.out;
    // No mode was given, and this sample has no 16-bit output: kept as it is, it is written with
    // 24 bits.
    EXPECT_EQ(bits_per_pixel(dir.file("all/rgb565.bmp")), 24);
}

TEST(ConvertScriptTest, IntoAFolderKeepsTheName) {
    TempDir dir;
    // The output argument is a folder that already exists, so the single input keeps its file name
    // inside it.
    ProgramRun r = convert({kSamples + "/rgb24.bmp", dir.path(), "gray"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bits_per_pixel(dir.file("rgb24.bmp")), 8);
}

TEST(ConvertScriptTest, FolderFormConvertsEveryBmpIntoANewFolder) {
    TempDir dir;
    // Neither "out" nor "nested" exists beforehand, so the script has to create both levels.
    std::string out = dir.file("out/nested");
    ProgramRun r = convert({kSamples, out, "mono"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"mono1.bmp", "palette4.bmp", "palette8.bmp", "rgb24.bmp", "rgb24_topdown.bmp",
                             "rgb565.bmp", "rle4.bmp", "rle8.bmp"}) {
        EXPECT_EQ(bits_per_pixel(out + "/" + name), 1) << name;
    }
    // The count guards the other direction: the loop finds the eight expected names, and "8 of 8"
    // rules out a further input that was tried or failed.
    EXPECT_TRUE(contains(r.out, "convert: 8 of 8 files converted into " + out)) << r.out;
}

TEST(ConvertScriptTest, FailuresAndMisuseAreClear) {
    TempDir dir;
    ozu_test::write_file(dir.file("not-a.bmp"), "plain text, not an image");
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0700), 0);
    // One bad and one good file in the same folder show that a failed read gives status 1 without
    // keeping the other file from being converted.
    ASSERT_EQ(mkdir(dir.file("mixed").c_str(), 0700), 0);
    ozu_test::write_file(dir.file("mixed/bad.bmp"), "nope");
    ozu_test::write_file(dir.file("mixed/good.bmp"), ozu_test::read_file(kSamples + "/rle8.bmp"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "usage: ozu-host convert.lua [--force] IN.bmp OUT.bmp"},
        {{"a.bmp"}, 2, "needs IN and OUT"},
        {{"--force"}, 2, "needs IN and OUT"},
        {{"a.bmp", "b.bmp", "sepia"}, 2, "unknown mode sepia"},
        // Several inputs need a folder at the end, not one more file.
        {{"a.bmp", "b.bmp", "c.bmp"}, 2, "needs a folder as the last argument for several inputs (c.bmp"},
        // It writes BMP files only, unless told.
        {{kSamples + "/rle8.bmp", dir.file("x.png")}, 2, dir.file("x.png") + " does not end in .bmp"},
        {{kSamples + "/rle8.bmp", dir.file("x.png"), "gray"}, 2, "(--force writes it all the same)"},
        // A failed read or write is the host's to report: two lines, none of convert's own.
        {{dir.file("absent.bmp"), dir.file("x.bmp")},
         1,
         "Error:##err_open_file## \"No such file or directory\"\nozu-host: cannot read \"" + dir.file("absent.bmp") +
             "\": cannot open the file: No such file or directory (##err_open_file##)\n"},
        {{dir.file("not-a.bmp"), dir.file("x.bmp")}, 1, "ozu-host: cannot read \"" + dir.file("not-a.bmp") + "\""},
        {{kSamples + "/rle8.bmp", dir.file("no/such/folder/x.bmp")}, 1, "ozu-host: cannot write"},
        {{dir.file("empty"), dir.file("out")}, 1, "no .bmp files in " + dir.file("empty")},
        {{dir.file("mixed"), dir.file("out2")}, 1, "ozu-host: cannot read \"" + dir.file("mixed/bad.bmp") + "\""},
    };
    // The names a.bmp, b.bmp and c.bmp do not exist in the scratch folder. Status 2 instead of 1
    // for them shows that the arguments are checked before a file is opened.
    for (const auto& c : cases) {
        ProgramRun r = convert(c.args, dir);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "convert: cannot")) << r.err;
        // The two-line rule holds for failures reported by the host. The empty folder also gives
        // status 1, but its message, starting with "no ", is left out of the count.
        if (c.status == 1 && c.message.compare(0, 3, "no ") != 0) {
            EXPECT_EQ(ozu_test::count_of(r.err, "\n"), 2) << r.err;
        }
    }
    // This has to come before the forced run, which creates that very file. Both refused cases
    // named x.png, and neither may have left anything there.
    EXPECT_FALSE(ozu_test::file_exists(dir.file("x.png")));
    // Told, it writes the name given.
    ProgramRun forced = convert({"--force", kSamples + "/rle8.bmp", dir.file("x.png")}, dir);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(bits_per_pixel(dir.file("x.png")), 8);
    // The good file of the mixed folder was converted all the same.
    EXPECT_EQ(bits_per_pixel(dir.file("out2/good.bmp")), 8);
}

// A file cancelled by ozu-cancel counts as cancelled, and the run goes on;
// Ctrl-C stops the run, which says how far it came, and the host ends as
// interrupted.
TEST(ConvertScriptTest, CancelGoesOnAndCtrlCStops) {
    // The command ends in a blank because the script appends the process id to it. A status of -1
    // goes with an end by signal, where there is no exit code.
    const struct {
        std::string command;  // run at the first progress line, with the host's id
        int status;
        int signal;
        std::string err;
        std::string out;
    } cases[] = {
        {std::string(OZU_CANCEL_PATH) + " ", 3, 0, "convert: cancelled reading ",
         "convert: 1 of 2 files converted into "},
        // Then, once the signal was taken, until the host starts no call.
        {"kill -INT ", -1, SIGINT, "convert: interrupted after 0 of 2 files\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh folder for each case, since the interrupted run must leave no out/b.bmp and the
        // cancelled run before it writes one.
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("in").c_str(), 0700), 0);
        ozu_test::write_file(dir.file("in/a.bmp"), ozu_test::read_file(kSamples + "/rgb24.bmp"));
        ozu_test::write_file(dir.file("in/b.bmp"), ozu_test::read_file(kSamples + "/rgb24.bmp"));
        // The command at the first progress line, then convert.lua itself;
        // a signal is waited for until it is taken.
        ozu_test::write_file(dir.file("first.lua"),
                             "local pid = io.open('/proc/self/stat'):read('*n')\n"
                             "local sent = false\n"
                             "function CallBack(line)\n"
                             "  if sent or not line:find(':%', 1, true) then return end\n"
                             "  sent = true\n"
                             "  io.popen('" +
                                 c.command +
                                 "' .. pid .. ' >/dev/null'):close()\n"
                                 "  for _ = 1, 100000 do\n"
                                 "    local f = io.open('/proc/self/status') local s = f:read('*a') f:close()\n"
                                 "    local p = s:match('ShdPnd:%s*(%x+)') if p == nil or tonumber(p, 16) == 0 then "
                                 "break end\n"
                                 "  end\n"
                                 "  if ('" +
                                 c.command +
                                 "'):find('kill', 1, true) then\n"
                                 "    while pcall(FromBMP, '" +
                                 kSamples +
                                 "/rgb24.bmp') do end\n"
                                 "  end\n"
                                 "end\n"
                                 "dofile('" +
                                 std::string(OZU_EXAMPLES_DIR) + "/convert.lua')\n");
        ProgramRun r = ozu_test::run_program({OZU_HOST_PATH, dir.file("first.lua"), dir.file("in"), dir.file("out")},
                                             {dir.path()});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.signal, c.signal) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_FALSE(contains(r.err, "cannot read")) << r.err;
        // The first progress line belongs to the reading of a.bmp, so that file is the one stopped
        // in both cases and has no output.
        EXPECT_FALSE(ozu_test::file_exists(dir.file("out/a.bmp")));
        if (c.signal == 0) {
            // With the folder filled in, the line reads "convert: 1 of 2 files converted into",
            // the path, then ", 1 cancelled": b.bmp is the one that was converted.
            EXPECT_TRUE(contains(r.out, c.out + dir.file("out") + ", 1 cancelled\n")) << r.out;
            EXPECT_EQ(bits_per_pixel(dir.file("out/b.bmp")), 24);
        } else {
            EXPECT_TRUE(contains(r.err, ": interrupted!\n")) << r.err;
            EXPECT_FALSE(ozu_test::file_exists(dir.file("out/b.bmp")));
        }
    }
}

}  // namespace
