// End-to-end runs of the real ozu-host on the scripts in e2e/.
#include "file_helpers.h"
#include "host_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#if !defined(OZU_HOST_PATH) || !defined(OZU_PLUGIN_PATH) || !defined(OZU_E2E_DIR) || !defined(OZU_IMAGE_LIB_PATH) || \
    !defined(OZU_EXAMPLES_DIR) || !defined(OZU_CMAKE_COMMAND) || !defined(OZU_BUILD_DIR) || !defined(OZU_PTY_RUN_PATH)
#error "the build passes the paths of ozu-host, the plug-in, a non-plug-in library, the scripts and the build"
#endif

namespace {

using ozu_test::contains;
using ozu_test::host;
using ozu_test::kRegistered;
using ozu_test::ProgramRun;
using ozu_test::script;
using ozu_test::TempDir;

// Starts ozu-host as a separate process on small Lua scripts and compares exit status, standard
// output and standard error with what a user should see. A test writes its scripts and images into
// a temporary folder, then runs the host through host(), or through run_program() where it needs a
// shell, a terminal, or another program. The expected statuses are 0 for a script that ran to its
// end, even if reads in it failed, 1 for a script that failed or did not load, 2 for wrong usage,
// 3 for plug-in trouble and 4 for a log file that cannot be opened. The last tests install the
// build into a temporary prefix and work from there.
TEST(HostE2ETest, IsBMPOnGeneratedFiles) {
    TempDir dir;
    ProgramRun r = host({script("isbmp.lua"), dir.path()}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "isbmp: 7 files checked\n");
    // Only the missing file and the call without a path report.
    EXPECT_TRUE(contains(r.err, "Error:##err_open_file## \"No such file or directory\"")) << r.err;
}

TEST(HostE2ETest, CallBackMechanicsLeaveResultsAndLocalsAlone) {
    TempDir dir;
    ProgramRun r = host({script("callback.lua"), dir.path()}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The script prints more than this, so only the two fragments that matter are looked for.
    EXPECT_TRUE(contains(r.out, "callback: done\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "a function: coroutine FromBMP:FAIL")) << r.out;
}

TEST(HostE2ETest, ArgumentsAndTheDefaultCallBack) {
    TempDir dir;
    // Standard error is no terminal here: status lines only when asked for,
    // printed as they come, apart from the script's own output; never with
    // --quiet.
    const struct {
        std::vector<std::string> options;
        std::string err;
    } runs[] = {
        {{}, ""},
        {{"--progress"}, "FromBMP:%40\nFromBMP:OK\n"},
        {{"--progress", "-q"}, ""},
    };
    for (const auto& run : runs) {
        std::vector<std::string> args = run.options;
        // Host options go before the script and the script's arguments after it. The expected n=2
        // shows that the options are not passed on to the script.
        args.insert(args.end(), {script("host_basics.lua"), "one", "two"});
        ProgramRun r = host(args, dir);
        // With no options the first element is the script path, so the index is valid in each run,
        // but only after the insertion above.
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "arg0=" + script("host_basics.lua") + " arg1=one n=2 first=one\n");
        // An exact comparison, so a stray line fails as well. In the last run --quiet wins over
        // --progress given together with it.
        EXPECT_EQ(r.err, run.err);
    }
}

// Standard output is the script's: the plug-in's registration line goes to
// standard error with --verbose and nowhere otherwise, whatever standard
// output is (closed included), and a script's data on it stays whole.
TEST(HostE2ETest, StandardOutputIsTheScripts) {
    TempDir dir;
    // A closed standard output stays closed: the write then fails.
    ozu_test::write_file(dir.file("data.lua"),
                         "io.stderr:write(tostring(ToBMP(LBitmap.new(8, 8, 3), '/dev/stdout')), '\\n')\n");
    const struct {
        std::vector<std::string> options;
        const char* shell;  // how standard output is given
        std::string err;
    } runs[] = {
        {{}, "", ""},
        {{"--verbose"}, "", kRegistered},
        {{"-v"}, "", kRegistered},
        {{}, " >&-", ""},
    };
    for (const auto& run : runs) {
        // The shell takes the argument after the command text as $0, so the host's path needs no
        // quoting here. With exec the host replaces the shell, and the status seen is the host's
        // own. The second run, for example, builds: exec "$0" --verbose data.lua.
        std::string command = "exec \"$0\"";
        for (const std::string& option : run.options) command += " " + option;
        command += " data.lua";
        command += run.shell;
        SCOPED_TRACE(command);
        ProgramRun r = ozu_test::run_program({"/bin/sh", "-c", command, OZU_HOST_PATH}, {dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The size is 54 + 192 = 246 bytes. A row of 8 pixels at 3 bytes is 24 bytes, already a
        // multiple of four, so no padding is added.
        if (run.shell[0] == '\0') {
            // The BMP, byte for byte: 54 bytes of headers, 8 rows of 24 bytes.
            EXPECT_EQ(r.out.size(), 54u + 8 * 24);
            EXPECT_EQ(r.out.compare(0, 2, "BM"), 0);
            // The comparison is exact and also fixes the order: the registration line comes before
            // anything the script writes.
            EXPECT_EQ(r.err, run.err + "true\n");
        } else {
            EXPECT_EQ(r.out, "");
            // Only a part is looked for here, because the failed write puts its own report on the
            // same stream.
            EXPECT_TRUE(contains(r.err, "false\n")) << r.err;
            EXPECT_FALSE(contains(r.err, kRegistered)) << r.err;
        }
    }
}

// What a person reads: the failed file named and the key explained, on
// standard error after the plug-in's own line, in two lines whatever the
// options: the FAIL status line itself is never printed.
TEST(HostE2ETest, FailuresNameTheFileInPlainWords) {
    TempDir dir;
    // The text starts with the BM mark of a real bitmap, so the file opens and is then refused for
    // its content, unlike the missing file beside it.
    ozu_test::write_file(dir.file("holiday.bmp"), "BM but not really a bitmap");
    ozu_test::write_file(dir.file("read.lua"),
                         "print(FromBMP('holiday.bmp'))\n"
                         "print(FromBMP('missing.bmp'))\n"
                         "print(ToBMP(LBitmap.new(8, 8, 3), 'no-folder/out.bmp'))\n");
    const struct { std::vector<std::string> options; } runs[] = {{{}}, {{"--progress"}}, {{"--quiet"}}, {{"-q"}}};
    for (const auto& run : runs) {
        std::vector<std::string> args = run.options;
        args.push_back(dir.file("read.lua"));
        // The scripts use bare file names, so the host runs inside the folder; the reports can
        // then be compared with the names exactly as the script gave them.
        ProgramRun r = ozu_test::run_program(
            [&] {
                std::vector<std::string> argv{OZU_HOST_PATH};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            }(),
            {dir.path()});
        SCOPED_TRACE(run.options.empty() ? "default" : run.options[0]);
        EXPECT_EQ(r.status, 0) << r.err;
        // A failed FromBMP returns no value at all, so print writes an empty line for it instead
        // of nil. A failed ToBMP returns false.
        EXPECT_EQ(r.out, "\n\nfalse\n");
        // Three failures, each the plug-in's line and the host's.
        EXPECT_EQ(ozu_test::count_of(r.err, "\n"), 6) << r.err;
        // The plug-in's own line, exactly as before.
        EXPECT_TRUE(contains(r.err, "Error:##err_unsupported_bmp_file##\n")) << r.err;
        EXPECT_TRUE(contains(r.err,
                             "ozu-host: cannot read \"holiday.bmp\": not a BMP file of a kind this reader "
                             "knows (##err_unsupported_bmp_file##)\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err,
                             "ozu-host: cannot read \"missing.bmp\": cannot open the file: No such file or "
                             "directory (##err_open_file##)\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "ozu-host: cannot write \"no-folder/out.bmp\": cannot open the file: ")) << r.err;
        // This matters most for the run with --progress, where the other status lines are printed
        // as they come.
        EXPECT_FALSE(contains(r.err, ":FAIL")) << r.err;
    }
}

// The debug library reaches the slots of the C functions on the call stack:
// a CallBack that empties every slot of the plug-in's function and of the
// host's wrapper around it on the FAIL line (sent when the plug-in holds the path
// no more) and collects must not free the text the host's report names.
// The paths are made at run time, so no constant of the script keeps them.
TEST(HostE2ETest, ACallBackCannotFreeThePathTheReportNames) {
    TempDir dir;
    // Level 1 is CallBack itself, so the walk starts at 2 and stops once it has emptied the
    // guarded function that the script called. The format calls build the names missing-7.bmp and
    // out-7.bmp while the script runs. After the slots are cleared, a full collection frees any
    // text that nothing else holds.
    ozu_test::write_file(dir.file("clobber.lua"),
                         "local guards = {[FromBMP] = true, [ToBMP] = true}\n"
                         "function CallBack(line)\n"
                         "  if not line:find(':FAIL', 1, true) then return end\n"
                         "  -- The C frames up to the script's call (the host's wrapper).\n"
                         "  for level = 2, 60 do\n"
                         "    local info = debug.getinfo(level, 'Sf')\n"
                         "    if not info then break end\n"
                         "    if info.what == 'C' then\n"
                         "      for n = 1, 20 do\n"
                         "        if not debug.getlocal(level, n) then break end\n"
                         "        debug.setlocal(level, n, nil)\n"
                         "      end\n"
                         "    end\n"
                         "    if guards[info.func] then break end\n"
                         "  end\n"
                         "  collectgarbage(); collectgarbage()\n"
                         "end\n"
                         "FromBMP(('missing-%d.bmp'):format(7))\n"
                         "ToBMP(LBitmap.new(8, 8, 3), ('no-folder/out-%d.bmp'):format(7))\n"
                         "print('done')\n");
    ProgramRun r = host({dir.file("clobber.lua")}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // Reaching the last line shows that the host survived both calls with their stack slots
    // emptied.
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(contains(r.err, "ozu-host: cannot read \"missing-7.bmp\": cannot open the file: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "ozu-host: cannot write \"no-folder/out-7.bmp\": cannot open the file: ")) << r.err;
}

// Lines drawn on a terminal: the text between carriage returns and line ends.
std::vector<std::string> terminal_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last separator is kept, so a line left without an end is still seen by the
    // checks.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// On a terminal (a real pseudo-terminal) a bar names the file and fits the
// terminal's width; the outcome ends it; a failure is the plug-in's line
// and the host's.
TEST(HostE2ETest, ProgressBarOnATerminalFitsItsWidth) {
    TempDir dir;
    // The name has 43 characters: too long for a bar on 50 columns, but it fits on 120.
    const std::string name = "a-rather-long-name-of-a-holiday-picture.bmp";
    ozu_test::write_file(dir.file("bar.lua"), "ToBMP(LBitmap.new(2000, 2000, 3, 72), '" + name +
                                                  "')\n"
                                                  "FromBMP('missing.bmp')\n"
                                                  "print('done')\n");
    for (int columns : {50, 120}) {
        SCOPED_TRACE(columns);
        // The helper gets the width first and then the command to run. Its standard error carries
        // what was drawn on the terminal, while the script's own output still arrives apart from
        // it.
        ProgramRun r = ozu_test::run_program(
            {OZU_PTY_RUN_PATH, std::to_string(columns), OZU_HOST_PATH, dir.file("bar.lua")}, {dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "done\n");
        std::vector<std::string> lines = terminal_lines(r.err);
        // At least four entries are needed: a first bar, its last state and the two failure lines.
        // The assertion stops the test here because n - 3 below would wrap around on a shorter
        // list.
        ASSERT_GE(lines.size(), 4u) << r.err;
        for (const std::string& line : lines) {
            // Only bar lines contain a percent sign; the failure lines may be longer than the
            // terminal. The bar has to stay strictly below the width, as text in the last column
            // can make a terminal wrap and spoil the redrawing.
            if (contains(line, "%")) {
                EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
            }
        }
        // On the narrow terminal the start of the name is cut and its last 22 characters remain,
        // so the file extension stays visible.
        const std::string shown = columns > 100 ? name : "-a-holiday-picture.bmp";
        EXPECT_TRUE(contains(lines[0], "ToBMP ")) << lines[0];
        EXPECT_TRUE(contains(lines[0], shown + " [")) << lines[0];
        // The bar's last state, then the failure in two lines.
        std::size_t n = lines.size();
        EXPECT_TRUE(contains(lines[n - 3], "] 100%")) << lines[n - 3];
        EXPECT_EQ(lines[n - 2], "Error:##err_open_file## \"No such file or directory\"");
        EXPECT_EQ(lines[n - 1],
                  "ozu-host: cannot read \"missing.bmp\": cannot open the file: No such file or directory "
                  "(##err_open_file##)");
        // Checked on the raw text because terminal_lines() drops line ends. Without a final one,
        // whatever is written next would continue on the failure line.
        EXPECT_EQ(r.err.substr(r.err.size() - 1), "\n");
        EXPECT_FALSE(contains(r.err, ":FAIL")) << r.err;
        EXPECT_FALSE(contains(r.err, ":%")) << r.err;
    }
    // Quiet: nothing but the failure.
    ProgramRun quiet =
        ozu_test::run_program({OZU_PTY_RUN_PATH, "80", OZU_HOST_PATH, "-q", dir.file("bar.lua")}, {dir.path()});
    // The write succeeds and draws nothing, which leaves the two lines of the failed read.
    EXPECT_EQ(terminal_lines(quiet.err).size(), 2u) << quiet.err;
}

// A key of the plug-in's own with blanks in it is named whole.
TEST(HostE2ETest, CallsNestedTooDeeplyAreNamedWhole) {
    TempDir dir;
    // Each level starts one write from its first progress line, 17 deep.
    ozu_test::write_file(dir.file("nest.lua"),
                         "local depth, started = 0, {}\n"
                         "function CallBack(line)\n"
                         "  if not line:find(':%', 1, true) or started[depth] then return end\n"
                         "  started[depth] = true\n"
                         "  depth = depth + 1\n"
                         "  ToBMP(LBitmap.new(200, 200, 3), 'n.bmp')\n"
                         "  depth = depth - 1\n"
                         "end\n"
                         "print(ToBMP(LBitmap.new(200, 200, 3), 'n.bmp'))\n");
    ProgramRun r = host({dir.file("nest.lua")}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The outermost write still succeeds: the refusal ends only the call that went too deep.
    EXPECT_EQ(r.out, "true\n");
    // The whole text is compared, so exactly one call was refused and none of the writes around it
    // reported a failure.
    EXPECT_EQ(r.err,
              "Error:Calls nested too deeply\n"
              "ozu-host: cannot write \"n.bmp\": FromBMP and ToBMP are nested too deeply through CallBack (Calls "
              "nested too deeply)\n");
}

// A call's report is its own: a read that fails inside the CallBack of a
// write that is then cancelled reports the read alone.
TEST(HostE2ETest, ReportsStayWithTheirCall) {
    TempDir dir;
    // The flag is set before the nested read, so status lines sent meanwhile cannot start the
    // sequence again. Closing the pipe waits for ozu-cancel to finish, so the request is pending
    // before the write continues; the image is large enough to leave work in which it can be
    // noticed.
    ozu_test::write_file(dir.file("inner.lua"),
                         "local pid = io.open('/proc/self/stat'):read('*n')\n"
                         "local done = false\n"
                         "function CallBack(line)\n"
                         "  if done or not line:find(':%', 1, true) then return end\n"
                         "  done = true\n"
                         "  FromBMP('missing.bmp')\n"
                         "  io.popen('" OZU_CANCEL_PATH
                         " ' .. pid .. ' >/dev/null'):close()\n"
                         "end\n"
                         "print(ToBMP(LBitmap.new(2000, 2000, 3, 72), 'outer.bmp'))\n");
    ProgramRun r = host({dir.file("inner.lua")}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The write was cancelled, which the script sees as false, the same value as for a failed
    // write.
    EXPECT_EQ(r.out, "false\n");
    // The text ends after the two lines of the read: a cancelled call adds no failure report of
    // its own.
    EXPECT_EQ(r.err,
              "Error:##err_open_file## \"No such file or directory\"\n"
              "ozu-host: cannot read \"missing.bmp\": cannot open the file: No such file or directory "
              "(##err_open_file##)\n");
}

TEST(HostE2ETest, VersionAndScriptFromStandardInput) {
    TempDir dir;
    for (const char* program : {OZU_HOST_PATH, OZU_CANCEL_PATH}) {
        ProgramRun r = ozu_test::run_program({program, "--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Keeps what follows the last slash. Were there no slash, npos + 1 would wrap to 0 and the
        // whole text would be kept.
        std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(r.out, name + " 1.9.1\n");
    }
    // The count from select comes first in the output, so a lost or additional argument shows even
    // if its value is empty.
    ozu_test::write_file(dir.file("stdin.lua"), "print('from stdin', select('#', ...), ...)\n");
    // The dash stands for the script on standard input. The shell is needed only for the
    // redirection, and exec hands its input over to the host.
    ProgramRun r =
        ozu_test::run_program({"/bin/sh", "-c", "exec \"$0\" - one two < stdin.lua", OZU_HOST_PATH}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from stdin\t2\tone\ttwo\n");
}

TEST(HostE2ETest, ScriptErrorGivesTracebackAndFailure) {
    TempDir dir;
    ProgramRun r = host({script("script_error.lua")}, dir);
    EXPECT_EQ(r.status, 1);
    // Output printed before the error has to arrive although the script then fails.
    EXPECT_EQ(r.out, "before the error\n");
    EXPECT_TRUE(contains(r.err, "script_error.lua:2: deliberate failure")) << r.err;
    EXPECT_TRUE(contains(r.err, "stack traceback:")) << r.err;
    // The wording for a function in a traceback depends on the Lua version and on how the function
    // was reached, so either form will do.
    EXPECT_TRUE(contains(r.err, "in function 'inner'") || contains(r.err, "in upvalue 'inner'")) << r.err;
}

TEST(HostE2ETest, ScriptThatDoesNotLoad) {
    TempDir dir;
    // The unfinished call is a syntax error, so nothing of the script runs; the message still has
    // to give the file and line.
    ozu_test::write_file(dir.file("broken.lua"), "print(");
    ProgramRun r = host({dir.file("broken.lua")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "broken.lua:1:")) << r.err;
    ProgramRun missing = host({dir.file("absent.lua")}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "cannot open")) << missing.err;
}

TEST(HostE2ETest, PluginOptionOverridesTheDefault) {
    TempDir dir;
    // The changed name makes sure that the path from the option is used: a search for the default
    // file name would not find this copy.
    std::string copy = dir.file("renamed-plugin.so");
    ozu_test::write_file(copy, ozu_test::read_file(OZU_PLUGIN_PATH));
    ozu_test::write_file(dir.file("ok.lua"), "assert(type(IsBMP) == 'function') print('ran')");
    // Both spellings of the option are tried, with the value as a separate argument and joined by
    // an equals sign.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--plugin", copy, dir.file("ok.lua")},
                                                 std::vector<std::string>{"--plugin=" + copy, dir.file("ok.lua")}}) {
        ProgramRun r = host(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ran\n");
    }
}

TEST(HostE2ETest, PluginProblemsAreNamed) {
    TempDir dir;
    ozu_test::write_file(dir.file("ok.lua"), "print('ran')");
    ozu_test::write_file(dir.file("garbage.so"), "not an ELF file");
    // The three cases fail at different stages: the file is absent, the file is no library, and
    // the library loads but lacks the entry function. The second message stops after the colon
    // because the loader's own words follow.
    const struct {
        std::string plugin;
        std::string message;
    } cases[] = {
        {dir.file("absent.so"), "cannot load the plug-in " + dir.file("absent.so") + ": no such file"},
        {dir.file("garbage.so"), "cannot load the plug-in " + dir.file("garbage.so") + ": "},
        {OZU_IMAGE_LIB_PATH, std::string("does not export register_in_engine")},
    };
    for (const auto& c : cases) {
        ProgramRun r = host({"--plugin", c.plugin, dir.file("ok.lua")}, dir);
        SCOPED_TRACE(c.plugin);
        EXPECT_EQ(r.status, 3);
        // The script would print "ran", so empty output shows that it is not started when the
        // plug-in cannot be used.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

TEST(HostE2ETest, MissingDefaultPluginIsAClearError) {
    TempDir dir;
    // A copy of the host with no plug-in beside it (nor an installed tree).
    std::string lonely = dir.file("ozu-host");
    ozu_test::write_file(lonely, ozu_test::read_file(OZU_HOST_PATH));
    // Writing the bytes does not carry over the execute permission of the original, and without it
    // the copy could not be started.
    ASSERT_EQ(chmod(lonely.c_str(), 0700), 0);
    ozu_test::write_file(dir.file("ok.lua"), "print('ran')");
    ProgramRun r = ozu_test::run_program({lonely, dir.file("ok.lua")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    // The message has to help the user on: it names the library, lists the places searched, among
    // them the folder of this copy, and points to the option that sets the path.
    EXPECT_TRUE(contains(r.err, "the plug-in libozu_BMP.so was not found; looked for:")) << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("libozu_BMP.so"))) << r.err;
    EXPECT_TRUE(contains(r.err, "--plugin PATH")) << r.err;
}

TEST(HostE2ETest, UsageErrors) {
    TempDir dir;
    // The file x.lua does not exist. Statuses 2 and 4 instead of 1 show that options are dealt
    // with before the script is opened.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "no script given"},
        {{"--bogus", "x.lua"}, 2, "unknown option --bogus"},
        {{"--plugin"}, 2, "--plugin needs a value"},
        {{"--log-level", "LOUD", "x.lua"}, 2, "unknown log level LOUD"},
        {{"--log-file", "/nonexistent-dir/x.log", "x.lua"}, 4, "cannot open the log file /nonexistent-dir/x.log"},
    };
    for (const auto& c : cases) {
        ProgramRun r = host(c.args, dir);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage errors
    // above.
    ProgramRun help = host({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "usage: ozu-host")) << help.out;
}

TEST(HostE2ETest, LogFileGetsLevelFileLineAndMessage) {
    TempDir dir;
    ozu_test::write_file(dir.file("log.lua"), "IsBMP('" + dir.file("missing.bmp") + "')");
    std::string log = dir.file("host.log");
    ProgramRun r = host({"--log-file", log, "--log-level", "debug", dir.file("log.lua")}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = ozu_test::read_file(log);
    // The line number after the file name is left out of the comparison, so edits to that header
    // do not break the test.
    EXPECT_TRUE(contains(text, "ERROR OutputStuff.h:")) << text;
    EXPECT_TRUE(contains(text, " - Error:##err_open_file## \"No such file or directory\"\n")) << text;
    // OFF keeps the file empty.
    std::string quiet = dir.file("quiet.log");
    // The same script fails in the same way, but into a second file, so entries of the first run
    // cannot be mistaken for new ones.
    r = host({"--log-file", quiet, "--log-level", "OFF", dir.file("log.lua")}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ozu_test::read_file(quiet), "");
}

TEST(HostE2ETest, DemoConvertsEveryBundledSample) {
    TempDir dir;
    std::string examples = OZU_EXAMPLES_DIR;
    ProgramRun r = host({examples + "/demo.lua", examples + "/samples", dir.path()}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each of the 8 samples is written in 4 modes, which makes 32 files. Their names join sample
    // and mode, as in rle8-asis.bmp.
    EXPECT_TRUE(contains(r.out, "== summary: 8 of 8 samples read, 32 of 32 files written")) << r.out;
    for (const char* name : {"rle8-asis.bmp", "rgb565-gray.bmp", "mono1-mono.bmp", "palette4-rgb.bmp"}) {
        EXPECT_TRUE(ozu_test::file_exists(dir.file(name))) << name;
    }
    // A folder with one broken file: reported, the others done, and the run fails.
    TempDir broken;
    ozu_test::write_file(broken.file("a.bmp"), ozu_test::read_file(examples + "/samples/rgb24.bmp"));
    ozu_test::write_file(broken.file("b.bmp"), "BM not really");
    // One readable sample gives 1 x 4 = 4 files; the broken one adds to the samples found but not
    // to the files expected. The output folder is used again, and names starting with "a-" do not
    // clash with those of the first run.
    r = host({examples + "/demo.lua", broken.path(), dir.path()}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "== summary: 1 of 2 samples read, 4 of 4 files written")) << r.out;
    EXPECT_TRUE(contains(r.out, "FAILED b.bmp: FromBMP failed")) << r.out;
}

TEST(HostE2ETest, InstalledHostFindsTheInstalledPlugin) {
    TempDir dir;
    std::string prefix = dir.file("prefix");
    ProgramRun install = ozu_test::run_program({OZU_CMAKE_COMMAND, "--install", OZU_BUILD_DIR, "--prefix", prefix});
    // The checks below need the installed tree, so a failed installation ends the test here with
    // its output shown.
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    ozu_test::write_file(dir.file("ok.lua"), "assert(type(FromBMP) == 'function') print('ran')");
    // The copy in the build tree is not reachable from there: only the installed layout is.
    ProgramRun r = ozu_test::run_program({prefix + "/bin/ozu-host", dir.file("ok.lua")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_TRUE(ozu_test::file_exists(prefix + "/bin/ozu-cancel"));
    EXPECT_TRUE(ozu_test::file_exists(prefix + "/include/ozu/OutputStuff.h"));
    EXPECT_TRUE(ozu_test::file_exists(prefix + "/include/ozu/LBitmap.h"));
    for (const char* page : {"ozu-host.1.gz", "ozu-cancel.1.gz"})
        EXPECT_TRUE(ozu_test::file_exists(prefix + "/share/man/man1/" + page)) << page;
    EXPECT_TRUE(ozu_test::file_exists(prefix + "/share/doc/ozu/embedding.md"));
    EXPECT_TRUE(ozu_test::file_exists(prefix + "/share/doc/ozu/examples/convert.lua"));
}

// A host author's path: the minimal host of the installed examples, built
// against the installed tree with find_package(ozu), then run; and the
// pkg-config file names the same libraries and headers.
TEST(HostE2ETest, MinimalHostBuildsAgainstTheInstalledTree) {
    if (std::string(OZU_SANITIZE) != "") GTEST_SKIP() << "the installed libraries need the sanitizer runtime";
    TempDir dir;
    std::string prefix = dir.file("prefix");
    ProgramRun install = ozu_test::run_program({OZU_CMAKE_COMMAND, "--install", OZU_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    std::string source = prefix + "/share/doc/ozu/examples/minimal_host";
    std::string build = dir.file("host-build");
    // The prefix path leads find_package to the temporary installation. Configuring, building and
    // running depend on each other in this order, so the first two are asserted.
    ProgramRun configure = ozu_test::run_program(
        {OZU_CMAKE_COMMAND, "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    ProgramRun compile = ozu_test::run_program({OZU_CMAKE_COMMAND, "--build", build});
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

    ozu_test::write_file(dir.file("in.bmp"), ozu_test::read_file(std::string(OZU_EXAMPLES_DIR) + "/samples/rgb24.bmp"));
    // The loop of 20 further reads drops its results, which exercises repeated calls in a host
    // with nothing but the basic setup.
    ozu_test::write_file(dir.file("use.lua"),
                         "local image = FromBMP('in.bmp')\n"
                         "print(image:size())\n"
                         "print(ToBMP(image, 'out.bmp'))\n"
                         "for i = 1, 20 do FromBMP('in.bmp') end\n");
    ProgramRun r = ozu_test::run_program({build + "/minimal_host", "use.lua"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    // This host lets the registration line through to standard output, ahead of the script's text;
    // ozu-host keeps it away from there. The sample is 48 pixels wide and 32 high.
    EXPECT_EQ(r.out, kRegistered + "48\t32\ntrue\n");
    EXPECT_TRUE(contains(r.err, "ToBMP:OK\n")) << r.err;
    // Reading and writing without a change of mode must give a file of the same size; only the
    // size is compared, not the bytes.
    EXPECT_EQ(ozu_test::read_file(dir.file("out.bmp")).size(), ozu_test::read_file(dir.file("in.bmp")).size());

    // Going through env sets the search path for this one child process and leaves the environment
    // of the test program alone.
    ProgramRun pc = ozu_test::run_program(
        {"/usr/bin/env", "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig", "pkg-config", "--cflags", "--libs", "ozu"});
    EXPECT_EQ(pc.status, 0) << pc.err;
    EXPECT_TRUE(contains(pc.out, "/include/ozu")) << pc.out;
    // Looking for both libraries in one piece of text also fixes their order, which matters when a
    // linker resolves static archives from left to right.
    EXPECT_TRUE(contains(pc.out, "-lozu_image -lqvlog")) << pc.out;
}

}  // namespace
