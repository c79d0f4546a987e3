/*
 * Turns the measured figures into one Markdown report: machine, goals, comparison with peers,
 * summary, and a full table for each huge-page policy. markdown drives it, and the table functions
 * append to the one stream it passes down. A figure that is absent or failed becomes NaN, travels
 * through the arithmetic and comes out as "no figure" or a dash, so a partial run still gives a
 * report. Workloads are found by their key, and the goals hang on those keys too. Slot 0 is huge
 * pages on and slot 1 is off, in the figures as in the policy checks.
 */
#include "report.h"

#include "machine_limits.h"
#include "ours.h"
#include "report_text.h"
#include "scenarios.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Indexes into Result::figures. The checks array given to markdown has the same order.
const int kOn = 0;
const int kOff = 1;

// Decimal megabytes a second: 1,000,000 bytes in a median of 0.5 ms give 2000. A failed figure
// gives NaN, not 0, so it cannot pass for a slow one.
double mbps(const Workload& w, const Figure& f) { return f.ok ? w.bytes() / f.median_s / 1e6 : NAN; }
double mpixps(const Workload& w, const Figure& f) { return f.ok ? w.pixels() / f.median_s / 1e6 : NAN; }

bool small(const Workload& w) { return w.width <= 640; }
bool is_read(const Workload& w) { return w.direction == Direction::kRead; }

// Finds the first line that begins with `key` and returns what follows its first colon, less
// leading blanks: "MemTotal:  16777216 kB" gives "16777216 kB". A line without a colon comes back
// whole. A file that cannot be opened yields no lines and so "?".
std::string read_first(const char* path, const char* key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::string(key).size(), key) == 0) {
            std::size_t colon = line.find(':');
            std::string v = colon == std::string::npos ? line : line.substr(colon + 1);
            std::size_t s = v.find_first_not_of(" \t");
            return s == std::string::npos ? v : v.substr(s);
        }
    return "?";
}

std::string whole_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.empty() ? "?" : line;
}

// Bytes of the image buffer our reader makes (or the writer is given).
double image_mib(const Workload& w) {
    bool rgb = w.encoding == Encoding::kRGB24 || w.encoding == Encoding::kRGB32 || w.encoding == Encoding::kBitfield565;
    // Rows carry no padding here, and 1-bit rows round up to whole bytes. At 8000 x 6000 an RGB
    // image is 24000 bytes x 6000 rows, about 137.3 MiB, and a 1-bit one 1000 x 6000, about 5.7
    // MiB.
    double row = rgb ? 3.0 * w.width : w.encoding == Encoding::kMono1 ? (w.width + 7) / 8 : w.width;
    return row * w.height / (1024.0 * 1024.0);
}

std::string verdict(double value, double goal) {
    // NaN has to be caught first: every ordered comparison with it is false, so a missing figure
    // would otherwise read as a missed goal.
    if (std::isnan(value)) return "no figure";
    return value >= goal ? "met" : "**not met**";
}

// "1.23 (≥ 1.5) met", or the bare ratio when there is no goal; `label`
// follows the number.
std::string judged(double value, double goal, const std::string& label = "") {
    std::string v = num(value, 2) + label;
    if (goal <= 0) return v;
    // Shows a second decimal only when the goal needs it. 1.5 x 10 is whole, so it prints with
    // one; 0.55 x 10 is 5.5, half away from a whole number, so it prints with two. The tolerance
    // absorbs binary rounding.
    const int decimals = std::fabs(goal * 10 - std::round(goal * 10)) < 1e-9 ? 1 : 2;
    return v + " (≥ " + num(goal, decimals) + ") " + verdict(value, goal);
}

// The run's own size (8000 x 6000 in the full run), not one of the fixed
// everyday sizes or the floor.
bool big(const Workload& w) { return w.run_size; }

// One call timed, not a script loop or the converter.
bool call(const Workload& w) { return w.scenario == Scenario::kCall; }

// The goal over the fastest peer (or FreeImage for the big writes); 0 for
// none (the floor is shown, not judged).
double peer_goal(const Workload& w, int slot) {
    // With huge pages off only the big reads are judged, and they need only match the peer.
    if (slot != kOn) return is_read(w) && big(w) ? 1.0 : 0;
    if (w.key == "r24s") return 0.55;
    if (w.key == "r8s") return 0.4;
    if (w.key == "w24s") return 0.7;
    if (w.key == "w8s") return 0.5;
    if (w.key == "r24m" || w.key == "r8m") return 1.5;
    if (w.key == "r24l" || w.key == "r8l") return 2.0;
    // The fixed sizes with a goal have been dealt with above. What is left and not of the run's
    // own size gets 0, which judged prints as a bare ratio.
    if (!big(w)) return 0;
    if (w.key == "r24" || w.key == "r8") return 2.0;
    if (w.key == "w24" || w.key == "w8") return 1.2;
    if (w.key == "w1") return 1.5;
    return 1.0;
}

// The goal over the machine's ceiling measured in the same run.
double limit_goal(const Workload& w) {
    // Goes by key alone. A nonzero result for a read also makes goal_table add the pre-faulted
    // ratio.
    if (w.key == "r24" || w.key == "r8") return 0.8;
    if (w.key == "w24" || w.key == "w8") return 0.9;
    return 0;
}

const Figure* goal_peer(const Result& r, int slot) {
    // Big writes are measured against FreeImage even when another peer is faster. goal_table
    // labels those cells to say so, by the same test.
    return is_read(*r.workload) || !big(*r.workload) ? fastest_peer(r.figures[slot])
                                                     : named(r.figures[slot], "FreeImage");
}

void figure_table(std::ostringstream& s, const std::vector<Result>& results, int slot) {
    s << "| Workload | Implementation | ms | MB/s | Mpix/s | × peer | × limit | Peak MiB | Note |\n";
    s << "|---|---|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Result& r : results) {
        const Workload& w = *r.workload;
        const std::vector<Figure>& figs = r.figures[slot];
        // Peer and limit are looked up once for each workload and policy, so the rows of one
        // workload share the same two references.
        const Figure* peer = fastest_peer(figs);
        const Figure* limit = relevant_limit(w, figs);
        for (const Figure& f : figs) {
            s << "| " << w.name << " | " << f.impl << " | " << (f.ok ? num(f.median_s * 1e3, 2) : "–") << " | "
              << num(mbps(w, f), 0) << " | " << num(mpixps(w, f), 0) << " | "
              << (f.is_peer || f.is_ours ? num(ratio(&f, peer), 2) : "") << " | " << num(ratio(&f, limit), 2) << " | "
              << (f.peak_mib >= 0 ? num(f.peak_mib, 1) : "") << " | ";
            // A note that starts with "n/a" says the implementation does not do this workload, so
            // it is shown as it stands and not marked as a failure.
            std::string note =
                f.ok || f.note.compare(0, 3, "n/a") == 0 ? f.note : (f.note.empty() ? "FAILED" : "FAILED: " + f.note);
            if (f.progress_lines >= 0)
                note += (note.empty() ? "" : "; ") + std::to_string(f.progress_lines) + " progress lines a call";
            s << note << " |\n";
        }
    }
}

std::string peak_cell(const Workload& w, const Figure* o) {
    if (o == nullptr || o->peak_mib < 0) return "no figure";
    // A read allocates the image itself, so its bound includes it: about 137.3 + 8 = 145.3 MiB for
    // 24-bit at 8000 x 6000. A writer is handed the image and may add 8 MiB.
    double bound = is_read(w) ? image_mib(w) + 8 : 8;
    return num(o->peak_mib, 1) + " (≤ " + num(bound, 1) + ") " + (o->peak_mib <= bound ? "met" : "**not met**");
}

// The host's time over ours in process: a goal for 640 × 480 only.
std::string host_cell(const Workload& w, const std::vector<Figure>& figs) {
    if (!small(w)) return "";
    // With ours first this is the host's time over ours, so lower is better and the test is "at
    // most": 0.35 ms in the host against 0.20 ms in process gives 1.75, which is met.
    double slow = ratio(ours(figs), host(figs));
    return num(slow, 2) + " " + (std::isnan(slow) ? "no figure" : slow <= 2 ? "met" : "**not met**");
}

void goal_table(std::ostringstream& s, const std::vector<Result>& results) {
    s << "| Workload | ours × peer, on (goal) | ours × peer, off (goal) | ours × limit, on (goal) | "
         "peak MiB, on (bound) | ours × stb_image, on (goal) | host ÷ in process, on (≤ 2) |\n";
    s << "|---|---|---|---|---|---|---|\n";
    for (const Result& r : results) {
        const Workload& w = *r.workload;
        // Script loops and the converter have no such columns; goal_list gives them lines of their
        // own.
        if (!call(w)) continue;
        s << "| " << w.name << " | ";
        for (int slot : {kOn, kOff}) {
            const Figure* p = goal_peer(r, slot);
            std::string label = !is_read(w) && big(w) ? " × FreeImage" : "";
            s << judged(ratio(ours(r.figures[slot]), p), peer_goal(w, slot), label) << " | ";
        }
        double rl = ratio(ours(r.figures[kOn]), relevant_limit(w, r.figures[kOn]));
        s << judged(rl, limit_goal(w));
        // Extra information beside the judged ratio, for the reads that have a limit goal. It
        // carries no verdict.
        if (is_read(w) && limit_goal(w) > 0)
            s << "; pre-faulted: " << num(ratio(ours(r.figures[kOn]), named(r.figures[kOn], kReadThreads4)), 2);
        s << " | " << peak_cell(w, ours(r.figures[kOn])) << " | ";
        const Figure* stb = named(r.figures[kOn], "stb_image");
        const double stb_goal = is_read(w) && big(w) ? 5.0 : 3.0;
        // stb_image does not take every workload (it reads no run-length files), so its absence or
        // failure is "n/a" and not "no figure".
        s << (stb != nullptr && stb->ok ? judged(ratio(ours(r.figures[kOn]), stb), stb_goal) : "n/a") << " | "
          << host_cell(w, r.figures[kOn]) << " |\n";
    }
}

// The pointer refers into `results` and holds only while that vector is unchanged. Null means the
// run did not include the workload, and the goal lines then leave their row out.
const Result* result_of(const std::vector<Result>& results, const std::string& key) {
    for (const Result& r : results)
        if (r.workload->key == key) return &r;
    return nullptr;
}

// NaN for a missing or failed figure lets callers subtract and divide without checks of their own;
// the verdict then says "no figure".
double ms(const Figure* f) { return f != nullptr && f->ok ? f->median_s * 1e3 : NAN; }

// The counterpart of verdict for figures where lower is better.
std::string at_most(double value, double bound) {
    if (std::isnan(value)) return "no figure";
    return value <= bound ? "met" : "**not met**";
}

// The cells follow the column order of goal_list's header. The last parameter is finished text and
// hides the verdict function inside this body.
void goal_line(std::ostringstream& s, const std::string& goal, const std::string& figure, const std::string& wanted,
               const std::string& ceiling, const std::string& verdict) {
    s << "| " << goal << " | " << figure << " | " << wanted << " | " << ceiling << " | " << verdict << " |\n";
}

// Ours (the counting call) over FreeImage, with ours over the ceiling
// beside it; for 640 x 480 also what the protocol costs inside the call.
void peer_goal_line(std::ostringstream& s, const std::vector<Result>& results, const std::string& key, double goal) {
    const Result* r = result_of(results, key);
    if (r == nullptr) return;
    const std::vector<Figure>& figs = r->figures[kOn];
    const Workload& w = *r->workload;
    double v = ratio(ours(figs), named(figs, "FreeImage"));
    const Figure* limit = relevant_limit(w, figs);
    // substr(7) cuts a prefix of seven characters from the limit's name. Names of limits must be
    // at least that long, since substr throws when the start lies past the end.
    std::string ceiling = "ours × " + (limit != nullptr ? limit->impl.substr(7) : std::string("limit")) + ": " +
                          num(ratio(ours(figs), limit), 2) + " (" + num(ms(ours(figs)), 3) + " against " +
                          num(ms(limit), 3) + " ms)";
    const Figure* one_read = named(figs, kReadPrefaulted);
    // Compared by address, which works because both lookups search the same `figs`. It keeps the
    // single read() from being listed twice when it is already the limit.
    if (is_read(w) && limit != one_read)
        ceiling += "; one read() into pre-faulted memory " + num(ms(one_read), 3) + " ms";
    if (w.width == 640) {
        // The two calls differ only in lines and polls, so their difference is that cost: 0.210 ms
        // less 0.195 ms gives 15.0 µs. Timing noise can make a small difference negative.
        double protocol = ms(ours(figs)) - ms(named(figs, kOursNoProtocol));
        ceiling += "; lines and polls inside the call: " + num(protocol * 1e3, 1) + " µs";
    }
    goal_line(s, w.name + " × FreeImage", num(v, 2), "≥ " + num(goal, 2), ceiling, verdict(v, goal));
}

// Each call less the same call on a 1 x 1 file: FreeImage's over ours.
void data_path_line(std::ostringstream& s, const std::vector<Result>& results, const std::string& key) {
    const Result* r = result_of(results, key);
    if (r == nullptr) return;
    const std::vector<Figure>& figs = r->figures[kOn];
    // Taking off the 1 x 1 call removes the cost each call has whatever the image size, and leaves
    // the part that grows with the pixels. Ours at 0.20 - 0.08 = 0.12 ms and FreeImage at 0.24 -
    // 0.06 = 0.18 ms give 1.50.
    double ours_ms = ms(named(figs, kPathOurs)) - ms(named(figs, kPathOursTiny));
    double theirs_ms = ms(named(figs, kPathFreeImage)) - ms(named(figs, kPathFreeImageTiny));
    double v = theirs_ms / ours_ms;
    const Figure* limit = relevant_limit(*r->workload, figs);
    std::string ceiling = "ours " + num(ours_ms, 3) + " ms, FreeImage " + num(theirs_ms, 3) + " ms; " +
                          (limit != nullptr ? limit->impl.substr(7) : std::string("limit")) + " " + num(ms(limit), 3) +
                          " ms";
    goal_line(s, r->workload->name + ": data path (less 1 × 1, lines and polls off) × FreeImage's", num(v, 2), "≥ 1.0",
              ceiling, verdict(v, 1.0));
}

void loop_line(std::ostringstream& s, const std::vector<Result>& results, const std::string& key) {
    const Result* r = result_of(results, key);
    if (r == nullptr) return;
    const std::vector<Figure>& figs = r->figures[kOn];
    const Figure* natural = named(figs, kNaturalLoop);
    const Figure* collected = named(figs, kCollectedLoop);
    const Figure* plain = named(figs, kPlainNaturalLoop);
    // Plain time over time, unlike ratio, so lower is better: 1.2 means the natural loop takes a
    // fifth longer than the collected one.
    double v = ms(natural) / ms(collected);
    std::string ceiling = "read() into pre-faulted memory " + num(ms(named(figs, kLoopLimit)), 3) +
                          " ms a read; natural " + num(ms(natural), 3) + ", collected " + num(ms(collected), 3) +
                          ", plain lua5.1 natural " + num(ms(plain), 3) + " ms";
    goal_line(s, r->workload->name + ": natural ÷ collected loop (ozu-host)", num(v, 2), "≤ 1.2", ceiling,
              at_most(v, 1.2));
    auto peak = [](const Figure* f) { return f != nullptr && f->peak_mib >= 0 ? num(f->peak_mib, 1) : "–"; };
    // Shown for comparison only; no bound is applied to these peaks.
    goal_line(s, r->workload->name + ": peak of the natural loop, ozu-host / plain lua5.1 (ru_maxrss)",
              peak(natural) + " / " + peak(plain) + " MiB", "as before (shown)",
              "collected loop " + peak(collected) + " MiB", "shown");
}

void converter_lines(std::ostringstream& s, const std::vector<Result>& results) {
    const Result* r = result_of(results, "conv");
    if (r == nullptr) return;
    const std::vector<Figure>& figs = r->figures[kOn];
    const Figure* ours_run = named(figs, kConverterOurs);
    const Figure* pillow = named(figs, kConverterPillow);
    const Figure* mogrify = named(figs, kConverterMogrify);
    double v = ratio(ours_run, pillow);
    std::string ceiling = "the files' reads and writes alone " + num(ms(named(figs, kConverterLimit)), 1) +
                          " ms; ours " + num(ms(ours_run), 1) + ", Pillow " + num(ms(pillow), 1) + ", mogrify " +
                          num(ms(mogrify), 1) + " ms";
    goal_line(s, "converter, 200 files 640 × 480 to grey × a Pillow loop", num(v, 2), "≥ 1.0", ceiling,
              verdict(v, 1.0));
    double ours_peak = ours_run != nullptr ? ours_run->peak_mib : NAN;
    double pillow_peak = pillow != nullptr ? pillow->peak_mib : NAN;
    // A negative peak means it was not measured. Left at -1, ours would pass under any bound, and
    // Pillow's would turn into a bound of 15 MiB.
    if (ours_peak < 0) ours_peak = NAN;
    if (pillow_peak < 0) pillow_peak = NAN;
    goal_line(s, "converter: peak (ru_maxrss)", num(ours_peak, 1) + " MiB",
              "≤ Pillow's + 16 = " + num(pillow_peak + 16, 1) + " MiB",
              "mogrify " + (mogrify != nullptr && mogrify->peak_mib >= 0 ? num(mogrify->peak_mib, 1) : "–") + " MiB",
              at_most(ours_peak, pillow_peak + 16));
}

// The goals of this round, one line each: the figure, the goal and the
// machine's ceiling beside it, huge pages on for all.
void goal_list(std::ostringstream& s, const std::vector<Result>& results) {
    s << "| Goal | Figure | Goal | Ceiling (same run) | Verdict |\n";
    s << "|---|---|---|---|---|\n";
    loop_line(s, results, "loops");
    loop_line(s, results, "loopm");
    converter_lines(s, results);
    // The goals passed here repeat those in peer_goal, so a change must be made in both. The
    // reference differs, though: these lines always compare with FreeImage, while goal_table
    // mostly takes the fastest peer, so one workload can get different verdicts in the two tables.
    for (const char* key : {"r24m", "r8m"}) peer_goal_line(s, results, key, 1.5);
    for (const char* key : {"r24l", "r8l"}) peer_goal_line(s, results, key, 2.0);
    peer_goal_line(s, results, "r24s", 0.55);
    peer_goal_line(s, results, "r8s", 0.4);
    peer_goal_line(s, results, "w24s", 0.7);
    peer_goal_line(s, results, "w8s", 0.5);
    // Only the 640 x 480 calls, where the fixed cost of a call weighs enough to hide the speed of
    // the data path.
    for (const char* key : {"r24s", "r8s", "w24s", "w8s"}) data_path_line(s, results, key);
    peer_goal_line(s, results, "w1", 1.5);
    for (const char* key : {"r24", "r8"}) peer_goal_line(s, results, key, 2.0);
    for (const char* key : {"w24", "w8"}) peer_goal_line(s, results, key, 1.2);
}

// How busy the machine was while a policy's figures were taken.
std::string load_line(const PolicyCheck& c) {
    return "Load average (1, 5, 15 min) with " + std::string(c.policy_title) + ": " + c.load_before +
           " at the start, " + c.load_after + " at the end";
}

// Prints a dash for a missing figure, where ms gives NaN for further arithmetic.
std::string ms_of(const Figure* f) { return f != nullptr && f->ok ? num(f->median_s * 1e3, 2) : "–"; }

// One line a workload: ours and the fastest peer under each policy.
void summary_table(std::ostringstream& s, const std::vector<Result>& results) {
    s << "| Workload | on: ours ms | on: fastest peer, ms | on: × peer | off: ours ms | off: fastest peer, ms | "
         "off: × peer |\n";
    s << "|---|---:|---|---:|---:|---|---:|\n";
    for (const Result& r : results) {
        if (!call(*r.workload)) continue;
        s << "| " << r.workload->name;
        for (int slot : {kOn, kOff}) {
            const Figure* o = ours(r.figures[slot]);
            // Chosen anew for each policy, so the two halves of a row may name different peers.
            const Figure* p = fastest_peer(r.figures[slot]);
            s << " | " << ms_of(o) << " | " << (p != nullptr ? p->impl + " " + ms_of(p) : "–") << " | "
              << num(ratio(o, p), 2);
        }
        s << " |\n";
    }
}

}  // namespace

std::string machine_description() {
    std::ostringstream s;
    struct utsname u;
    uname(&u);
    // atol stops at the blank before "kB", and an unreadable file's "?" becomes 0. The value is in
    // KiB, so 16777216 divided by 1048576 prints as 16.0 GiB.
    long mem_kb = std::atol(read_first("/proc/meminfo", "MemTotal").c_str());
    s << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs (nproc), " << read_first("/proc/cpuinfo", "model name") << ", "
      << num(mem_kb / 1048576.0, 1) << " GiB memory, Linux " << u.release << ", transparent huge pages "
      << whole_line("/sys/kernel/mm/transparent_hugepage/enabled") << ", defrag "
      << whole_line("/sys/kernel/mm/transparent_hugepage/defrag");
    return s.str();
}

// checks[0] must belong to huge pages on and checks[1] to off, matching the figure slots, or the
// load averages would stand over the wrong tables.
std::string markdown(const std::vector<Result>& results, const Options& options, const PolicyCheck checks[2]) {
    std::ostringstream s;
    s << "# Benchmark results\n\n";
    s << "Machine: " << machine_description() << ".\n\n";
    method_text(s, options, checks);
    s << "## Goals\n\n";
    s << "Huge pages on for all; \"ours\" is the call in process with a CallBack that counts the lines; the "
         "ceiling is what the machine does with the same bytes in the same run: one read() into pre-faulted "
         "memory for 640 × 480 reads and the script loops, the read over 4 threads into fresh memory for "
         "bigger reads, fallocate + write() for writes. A big run's goals are judged at 8000 × 6000 only.\n\n";
    s << load_line(checks[0]) << ".\n\n";
    goal_list(s, results);
    s << "\n## Every workload against its peers\n\n";
    // The goals in this paragraph are typed by hand and not taken from peer_goal, limit_goal or
    // peak_cell, so a new goal there needs new wording here.
    s << "Judged with huge pages on for all; \"off\" is the second policy. \"ours\" is our call in process "
         "with a CallBack that counts the status lines (as a host's looks at every line); the same call with "
         "no CallBack is in the tables beside it. Peers: the fastest peer in the same run and policy (FreeImage "
         "for the big writes). Goals: 640 × 480 reads 24-bit ≥ 0.55 ×, 8-bit ≥ 0.4 ×, writes ≥ 0.7 × and "
         "≥ 0.5 ×; 1920 × 1080 reads ≥ 1.5 ×, 4000 × 3000 reads ≥ 2.0 ×; big reads 24- and 8-bit "
         "≥ 2.0 ×, ≥ 5 × stb_image (every other workload ≥ 3 ×), ≥ 0.8 of the read over 4 threads; big writes 24- and "
         "8-bit ≥ 1.2 × "
         "FreeImage and ≥ 0.9 of fallocate + write(), 1-bit ≥ 1.5 ×. The 8 × 8 floor is "
         "shown, not judged. Peak: reads at most the image plus 8 MiB, writes at most 8 MiB beyond the "
         "image they are given.\n\n";
    s << load_line(checks[0]) << "; " << load_line(checks[1]) << ".\n\n";
    goal_table(s, results);
    s << "\n## Summary: ours and the fastest peer\n\n";
    s << load_line(checks[0]) << "; " << load_line(checks[1]) << ".\n\n";
    summary_table(s, results);
    s << "\n## Huge pages on for all\n\n";
    s << load_line(checks[0]) << ".\n\n";
    // The full tables come last and include the loops and the converter, which the goal and
    // summary tables skip.
    figure_table(s, results, kOn);
    s << "\n## Huge pages off for all\n\n";
    s << load_line(checks[1]) << ".\n\n";
    figure_table(s, results, kOff);
    return s.str();
}

}  // namespace bench
