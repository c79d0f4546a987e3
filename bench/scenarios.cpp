/*
 * Times two whole jobs, a script's read loop and the conversion of a folder, by running real
 * programs as child processes under a helper that records their peak memory. Each program becomes
 * a Contender: one callback runs and times it, another completes its figure, and for converters a
 * third empties the output folder. The callbacks share their peaks and notes through shared
 * pointers. The lists go to interleave(), and the figures are copied out only afterwards. The
 * limits are timed in this process, without a child.
 */
#include "scenarios.h"

#include "generate.h"
#include "interleave.h"
#include "limit_memory.h"
#include "machine_limits.h"
#include "measure.h"
#include "options.h"
#include "peers.h"
#include "report_text.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

// Handed to posix_spawn as it is, so every child inherits this process's environment, malloc
// tunables included.
extern char** environ;

namespace bench {

// These texts become the `impl` of the figures. Lookups by name compare the full string, so code
// that needs one of these figures should use the constant and not retype it.
const char* const kNaturalLoop = "natural loop via ozu-host (no collectgarbage), per read";
const char* const kCollectedLoop =
    "collected loop via ozu-host (collectgarbage() after each read, timed with it), per read";
const char* const kPlainNaturalLoop = "natural loop in plain lua5.1, per read";
const char* const kLoopLimit = "limit: read() into pre-faulted memory, per read";
const char* const kConverterOurs = "ours: ozu-host -q examples/convert.lua IN OUT gray";
const char* const kConverterPillow = "Pillow loop: Image.open(f).convert('L').save(g)";
const char* const kConverterMogrify = "mogrify -path OUT -colorspace Gray";
const char* const kConverterLimit = "limit: read() into pre-faulted memory + fallocate + write() of each file";

namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kPlainLua = "/usr/bin/lua5.1";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A program on PATH, or "".
std::string on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // The end of the string closes the last entry just as a colon does. With "/usr/bin:/bin", 13
    // characters, `to` is 8 and then 13; `from` becomes 9 and then 14, which ends the loop.
    while (from <= all.size()) {
        std::size_t to = all.find(':', from);
        if (to == std::string::npos) to = all.size();
        std::string candidate = all.substr(from, to - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return "";
}

// A process started with posix_spawn (no fork without an exec), its
// standard output to a pipe we read or to /dev/null, its standard error to
// `err`; through ozu-bench-peak (`helper`), which writes the program's peak
// to `err` + ".peak".
class Spawned {
public:
    // The helper is the program really started; it gets the peak file's path first and then the
    // command to run. If the pipe or the spawn fails, m_pid stays or becomes -1, so started() must
    // be asked before anything else.
    Spawned(const std::string& helper, const std::vector<std::string>& program, bool pipe_out, const std::string& err) {
        m_peak_file = err + ".peak";
        std::vector<std::string> args{helper, m_peak_file};
        args.insert(args.end(), program.begin(), program.end());
        int fds[2] = {-1, -1};
        // Close-on-exec keeps both pipe ends out of the new program. The copy that dup2 makes as
        // descriptor 1 does not carry the flag, so standard output survives the exec.
        if (pipe_out && pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipe_out) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn wants pointers to writable characters, so they point into this copy. It must
        // not grow or go away before the spawn call.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // Read right before the spawn, so the elapsed time includes creating the process and
        // starting the helper.
        m_start = now();
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_out) {
            // The parent must give up its write end: while it stays open, the pipe never reports
            // end of file, even after the child has gone.
            close(fds[1]);
            m_out = fds[0];
            // Adds the flag to those already set. It affects only the reading end; the child's
            // writes still block when the pipe is full.
            fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
        }
    }
    // Reaps a child nobody waited for, so that no zombie is left. After wait_for() m_pid is -1 and
    // the wait is not repeated.
    ~Spawned() {
        if (m_pid > 0) wait_for();
        if (m_out >= 0) close(m_out);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    bool started() const { return m_pid > 0; }
    int out() const { return m_out; }
    // Waits for the end: true when it exited with 0. Seconds from the start
    // to the end, and the peak resident memory wait4 reports, in MiB.
    bool wait_for() {
        // The peak comes from the file the helper wrote, in KiB: 51200 there gives 50 MiB. The
        // clock is read before that file is opened, so parsing it adds nothing to the time.
        int status = 0;
        pid_t got;
        do {
            got = waitpid(m_pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        m_seconds = now() - m_start;
        // Marks the child as reaped: started() is false from here on, and the process id, which
        // the system may reuse, is not waited for again.
        m_pid = -1;
        std::ifstream peak(m_peak_file);
        long kb = -1;
        // A failed extraction can leave 0 in `kb`, which would pass for a real peak; -1 keeps
        // "unknown" apart.
        if (!(peak >> kb)) kb = -1;
        m_peak_mib = kb >= 0 ? kb / 1024.0 : -1;
        // Death by a signal counts as failure too, since WIFEXITED is false then.
        return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    double seconds() const { return m_seconds; }
    double peak_mib() const { return m_peak_mib; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_peak_file;
    double m_start = 0;
    double m_seconds = -1;
    double m_peak_mib = -1;
};

// The times between "@@start" and "@@end" lines of a spawned script, read
// as they arrive (the pipe polled without blocking, so each is timestamped
// within microseconds of being written). `together` counts the pairs that
// came in one read (no time between them could be seen).
struct Markers {
    // Seconds from each start marker to its end marker, in order of arrival.
    std::vector<double> gaps;
    int together = 0;
    std::string failure;
};

// A small state machine in which a negative `start` means no pair is open. A start at 10.0 s and
// an end at 10.25 s add a gap of 0.25; an end without a start is ignored, and a second start
// replaces the first.
Markers read_markers(int fd) {
    Markers m;
    double start = -1;
    long start_read = -1;
    read_timed_lines(fd, [&](const std::string& s, double t, long read) {
        if (s.compare(0, 7, "@@start") == 0) {
            start = t;
            start_read = read;
        } else if (s.compare(0, 5, "@@end") == 0 && start >= 0) {
            // The same read number on both lines means they arrived in one chunk. The gap is still
            // recorded, and the count lets the report say how many could not be resolved.
            if (start_read == read) ++m.together;
            m.gaps.push_back(t - start);
            start = -1;
        } else if (s.compare(0, 6, "@@fail") == 0) {
            // The reason begins after the six characters of the marker and one separator: "@@fail
            // no memory" gives "no memory", a bare "@@fail" gives "failed".
            m.failure = s.size() > 7 ? s.substr(7) : "failed";
        }
    });
    return m;
}

// Yields an empty string when the file is missing or empty, so an error message built from it
// merely ends early.
std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// One loop process: the seconds a read (all the loop's calls' time over
// their count); negative on failure, with why in `note`.
double one_loop(const std::string& helper, const std::vector<std::string>& args, const std::string& err, unsigned reads,
                double* peak, int* together, std::string* note) {
    Spawned child(helper, args, true, err);
    if (!child.started()) {
        *note = "cannot start " + args[0];
        return -1;
    }
    // The pipe is drained before the wait. The other way round, a child that filled the pipe would
    // block on its write while we waited for its end.
    Markers m = read_markers(child.out());
    bool ok = child.wait_for();
    *peak = std::max(*peak, child.peak_mib());
    *together += m.together;
    // The script's own failure message is preferred to the exit status, as it says more.
    if (!m.failure.empty() || !ok) {
        *note = !m.failure.empty() ? m.failure : "exited with an error: " + first_line_of(err);
        return -1;
    }
    // The sum is divided by the number of reads, not of gaps: one pair lasting 2 s around 40 reads
    // gives 0.05 s a read.
    double total = 0;
    for (double g : m.gaps) total += g;
    if (m.gaps.empty()) {
        *note = "no markers";
        return -1;
    }
    // Both loops mark the whole loop once.
    return total / reads;
}

// What adds up over the runs of one contender. The peak starts at -1, below any real value, so the
// first known one replaces it.
struct Tally {
    double peak = -1;
    int together = 0;
};

Contender loop_contender(const std::string& helper, const char* name, std::vector<std::string> args,
                         const std::string& err, unsigned reads) {
    Contender c;
    c.figure.impl = name;
    c.figure.is_ours = true;
    // Held by shared pointers because the callbacks capture by value: the copies in `self_timed`
    // and `finish` must see the same tally and note, also after this function has returned.
    auto tally = std::make_shared<Tally>();
    auto note = std::make_shared<std::string>();
    c.self_timed = [helper, args, err, reads, tally, note]() {
        return one_loop(helper, args, err, reads, &tally->peak, &tally->together, note.get());
    };
    // Builds the note from what the runs left behind: the reason for a failure first, if there is
    // one, then the peak, then the count of unresolved pairs, joined by semicolons.
    c.finish = [tally, note](Figure* f) {
        f->peak_mib = tally->peak;
        if (!f->ok && !note->empty()) f->note = *note;
        std::string peak = "peak (ru_maxrss, the largest of the runs) " + num(tally->peak, 1) + " MiB";
        f->note = f->note.empty() ? peak : f->note + "; " + peak;
        if (tally->together > 0)
            f->note += "; " + std::to_string(tally->together) + " reads timed 0 (markers arrived together)";
    };
    return c;
}

std::vector<Figure> measure_loops(const Workload& w, const Options& o, const std::string& helper) {
    std::vector<Figure> figs;
    const std::string host = o.self_dir + "/ozu-host";
    const std::string script = o.script_dir + "/host_bench.lua";
    const std::string n = std::to_string(kScriptFiles);
    std::vector<Contender> turns;
    // A missing host still gets a figure, whose note tells why. The plain Lua loop below is left
    // out silently when its interpreter or plugin is absent.
    if (!exists(host)) {
        Figure f;
        f.impl = kNaturalLoop;
        f.note = "ozu-host not built";
        figs.push_back(f);
    } else {
        turns.push_back(loop_contender(helper, kNaturalLoop, {host, "-q", script, "loop", w.file, n, "natural"},
                                       o.dir + "/loop-natural.err", kScriptFiles));
        turns.push_back(loop_contender(helper, kCollectedLoop, {host, "-q", script, "loop", w.file, n, "collected"},
                                       o.dir + "/loop-collected.err", kScriptFiles));
    }
    const std::string plugin = o.self_dir + "/libozu_BMP.so";
    if (exists(kPlainLua) && exists(plugin))
        turns.push_back(loop_contender(helper, kPlainNaturalLoop,
                                       {kPlainLua, o.script_dir + "/plain_loop.lua", plugin, w.file, n},
                                       o.dir + "/loop-plain.err", kScriptFiles));
    // Shared, so the memory lives as long as the callback that reads into it. Its pages are
    // faulted in beforehand, which keeps page faults out of the limit's time.
    auto warm = std::make_shared<Region>(static_cast<std::size_t>(w.file_bytes), Pages::kPrefaulted);
    if (warm->data() != nullptr) {
        Contender c;
        c.figure.impl = kLoopLimit;
        const std::string file = w.file;
        const std::size_t bytes = static_cast<std::size_t>(w.file_bytes);
        // One read of the file for each run, comparable with the loops because their times are
        // already divided by the number of reads.
        c.self_timed = [warm, file, bytes]() { return read_into(file, warm->data(), bytes); };
        turns.push_back(std::move(c));
    }
    interleave(turns, o.runs);
    for (Contender& c : turns) figs.push_back(c.figure);
    return figs;
}

// The converter's input folder: kScriptFiles copies of the file, so each
// has pages of its own in the page cache, as a folder of photos would.
bool make_input_folder(const Workload& w, const std::string& dir, std::vector<std::string>* files) {
    // A folder left from before is accepted and its files are overwritten. The copies are named
    // f000.bmp, f001.bmp and so on, `w.files` of them, and on failure `files` holds just those
    // finished.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    std::ifstream in(w.file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Covers a source that cannot be opened as well as an empty one.
    if (bytes.empty()) return false;
    for (unsigned i = 0; i < w.files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%03u.bmp", i);
        std::string path = dir + name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, because buffered bytes may reach the disk only here and a full
        // disk would show up only then.
        out.close();
        if (!out) return false;
        files->push_back(path);
    }
    return true;
}

// Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole string is
// returned.
std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Empties the output folder (untimed, after every run).
void clear_folder(const std::string& dir, const std::vector<std::string>& inputs) {
    // Removes only files named like an input, so a converter must keep the input's file name.
    // Names that are not there are passed over.
    for (const std::string& f : inputs) unlink((dir + "/" + base_name(f)).c_str());
}

// After the warm-up run: every output there, a BMP of `bpp` bits a pixel
// (any when 0).
std::string check_outputs(const std::string& dir, const std::vector<std::string>& inputs, int want) {
    // Stops at the first bad output and describes it; an empty string means all passed. A depth of
    // 0 from file_bpp is reported as a missing file.
    for (const std::string& f : inputs) {
        int bpp = file_bpp(dir + "/" + base_name(f));
        if (bpp == 0 || (want != 0 && bpp != want))
            return "n/a: " + base_name(f) + (bpp == 0 ? " missing" : " is " + std::to_string(bpp) + "-bit");
    }
    return "";
}

Contender converter_contender(const std::string& helper, const char* name, const std::vector<std::string>& args,
                              const std::string& out_dir, const std::vector<std::string>& inputs,
                              const std::string& err, bool ours, int bpp = 8) {
    Contender c;
    c.figure.impl = name;
    c.figure.is_ours = ours;
    auto tally = std::make_shared<Tally>();
    auto note = std::make_shared<std::string>();
    auto checked = std::make_shared<bool>(false);
    // The time is the child's whole life, from spawn to exit, for the entire folder. Any failure
    // returns a negative number and leaves its reason in `note`.
    c.self_timed = [helper, args, out_dir, inputs, err, tally, note, checked, bpp]() {
        Spawned child(helper, args, false, err);
        if (!child.started()) {
            *note = "cannot start " + args[0];
            return -1.0;
        }
        bool ok = child.wait_for();
        tally->peak = std::max(tally->peak, child.peak_mib());
        if (!ok) {
            *note = "exited with an error: " + first_line_of(err);
            return -1.0;
        }
        // Done once, after the first run that exits well. The seconds were already taken in
        // wait_for(), so looking at the outputs does not lengthen even that run.
        if (!*checked) {
            *checked = true;
            *note = check_outputs(out_dir, inputs, bpp);
            if (!note->empty()) return -1.0;
        }
        return child.seconds();
    };
    // With its outputs removed, the next run has to create its files anew instead of overwriting
    // old ones.
    c.after = [out_dir, inputs]() { clear_folder(out_dir, inputs); };
    c.finish = [tally, note](Figure* f) {
        f->peak_mib = tally->peak;
        if (!f->ok && !note->empty()) f->note = *note;
        if (f->ok)
            f->note =
                "elapsed for all files, the process's start and end included; peak: its ru_maxrss, the largest of the "
                "runs";
    };
    return c;
}

std::vector<Figure> measure_converter(const Workload& w, const Options& o, const std::string& helper) {
    std::vector<Figure> figs;
    std::vector<std::string> inputs;
    const std::string in_dir = o.dir + "/conv-in";
    // Without inputs no converter can run, so one figure with the reason stands for the whole
    // scenario.
    if (!make_input_folder(w, in_dir, &inputs)) {
        Figure f;
        f.impl = kConverterOurs;
        f.note = "cannot make the input folder";
        figs.push_back(f);
        return figs;
    }
    std::vector<Contender> turns;
    // Gives each contender an output folder of its own, so that checking and emptying one leaves
    // the others' files alone.
    auto out_of = [&](const char* tag) {
        std::string d = o.dir + "/conv-out-" + tag;
        mkdir(d.c_str(), 0700);
        return d;
    };
    const std::string host = o.self_dir + "/ozu-host";
    const std::string convert = dir_of(o.script_dir) + "/examples/convert.lua";
    if (exists(host) && exists(convert)) {
        std::string out = out_of("ours");
        turns.push_back(converter_contender(helper, kConverterOurs, {host, "-q", convert, in_dir, out, "gray"}, out,
                                            inputs, o.dir + "/conv-ours.err", true));
    } else {
        Figure f;
        f.impl = kConverterOurs;
        f.note = "ozu-host or examples/convert.lua missing";
        figs.push_back(f);
    }
    if (exists(kPython)) {
        std::string out = out_of("pillow");
        turns.push_back(converter_contender(helper, kConverterPillow,
                                            {kPython, o.script_dir + "/pillow_convert.py", in_dir, out}, out, inputs,
                                            o.dir + "/conv-pillow.err", false));
    }
    const std::string mogrify = on_path("mogrify");
    if (!mogrify.empty()) {
        std::string out = out_of("mogrify");
        // Grey in 24-bit files, mogrify's own way: "-type Palette", which
        // would make 8-bit ones, quantises colours and took 50 times as long.
        std::vector<std::string> args{mogrify, "-path", out, "-colorspace", "Gray"};
        // The input files are passed one by one as arguments, where the other two converters get
        // the folder.
        args.insert(args.end(), inputs.begin(), inputs.end());
        // The last argument, 0, turns off the check of the bit depth, as these outputs are not
        // 8-bit; they must still exist.
        turns.push_back(
            converter_contender(helper, kConverterMogrify, args, out, inputs, o.dir + "/conv-mogrify.err", false, 0));
    } else {
        Figure f;
        f.impl = kConverterMogrify;
        f.note = "n/a: mogrify (ImageMagick) not installed";
        figs.push_back(f);
    }
    // What the machine needs for the same files: each read into memory
    // already there, and a grey file of the same size made, written and closed.
    const std::size_t in_bytes = static_cast<std::size_t>(w.file_bytes);
    const std::size_t out_bytes = static_cast<std::size_t>(bmp_file_bytes(w.width, w.height, 8, 256));
    // One buffer serves both directions, hence the larger of the two sizes. The file written is no
    // grey picture, since just its size matters for the time.
    auto from = std::make_shared<Region>(std::max(in_bytes, out_bytes), Pages::kPrefaulted);
    if (from->data() != nullptr) {
        Contender c;
        c.figure.impl = kConverterLimit;
        const std::string out = out_of("limit") + "/limit.bmp";
        c.self_timed = [from, inputs, out, in_bytes, out_bytes]() {
            double total = 0;
            for (const std::string& f : inputs) {
                // Adds up only the times the two calls return, so the loop around them is not
                // counted. One failed read or write fails the whole run, because a partial sum
                // would look too fast.
                double r = read_into(f, from->data(), in_bytes);
                double wr = write_new(out, from->data(), out_bytes, WriteWay::fastest);
                if (r < 0 || wr < 0) return -1.0;
                total += r + wr;
            }
            return total;
        };
        turns.push_back(std::move(c));
    }
    interleave(turns, o.runs);
    for (Contender& c : turns) figs.push_back(c.figure);
    return figs;
}

}  // namespace

// The helper is checked first because every child is started through it. Without it the scenario
// returns a single figure, under the name of our own main entry, with the reason in its note.
std::vector<Figure> measure_scenario(const Workload& w, const Options& o) {
    const std::string helper = o.self_dir + "/ozu-bench-peak";
    if (!exists(helper)) {
        Figure f;
        f.impl = w.scenario == Scenario::kLoop ? kNaturalLoop : kConverterOurs;
        f.note = "ozu-bench-peak not built";
        return {f};
    }
    return w.scenario == Scenario::kLoop ? measure_loops(w, o, helper) : measure_converter(w, o, helper);
}

}  // namespace bench
