#include "child.h"

#include "OutputStuff.h"
#include "external.h"
#include "interleave.h"
#include "figures_io.h"
#include "machine_limits.h"
#include "measure.h"
#include "options.h"
#include "ours.h"
#include "peers.h"
#include "policy.h"
#include "generate.h"
#include "scenarios.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iostream>

namespace bench {

namespace {

// Progress goes to standard error because a peak child's standard output carries its result.
void progress(const Options& o, const std::string& what) {
    std::cerr << "ozu-bench [" << policy_title_of(o) << "]: " << what << std::endl;
}

// An empty list means no filter, so every name is wanted; otherwise the match is exact and case
// counts.
bool wanted(const std::vector<std::string>& list, const std::string& name) {
    if (list.empty()) return true;
    for (const std::string& s : list)
        if (s == name) return true;
    return false;
}

// A peer as one of the implementations that take turns.
Contender peer_contender(const Peer& peer, const Workload& w, const std::string& out) {
    Contender c;
    c.figure.impl = peer.name;
    c.figure.is_peer = true;
    c.call = [&peer, &w, out](bool check, std::string* note) { return peer.run(w, out, check, note); };
    if (w.direction == Direction::kRead) {
        c.release = [&peer]() { peer.release(); };
    } else {
        c.after = [&peer, out]() {
            peer.release();
            std::remove(out.c_str());
        };
    }
    c.finish = [&peer](Figure*) { peer.finish(); };
    return c;
}

// One piece of the status-line and cancellation protocol, per call: the
// median over rounds of kPieceCalls calls.
const int kPieceCalls = 1000;

// Times batches of kPieceCalls calls, since a single call is too short for the clock, and scales
// the result back to one call. A batch median of 0.002 s becomes 0.000002 s, noted as "2.00 µs".
Figure piece_figure(const char* name, int runs, const std::function<void()>& piece) {
    Figure f;
    f.impl = name;
    auto body = [&piece]() {
        for (int i = 0; i < kPieceCalls; ++i) piece();
        return true;
    };
    time_runs(
        runs, body, []() {}, &f);
    // The note below prints median_s, so the division has to come first.
    f.median_s /= kPieceCalls;
    f.min_s /= kPieceCalls;
    char text[96];
    std::snprintf(text, sizeof text, "%.2f µs a call (MB/s and Mpix/s do not apply)", f.median_s * 1e6);
    f.note = text;
    return f;
}

// Beside the floor's read: what each status line and each poll costs.
void protocol_pieces(const Options& o, lua_State* lua, std::vector<Figure>* figs) {
    if (lua != nullptr)
        figs->push_back(piece_figure("piece: one status line to a counting CallBack", o.runs,
                                     [lua]() { LuaCallBack(lua, "FromBMP:%50"); }));
    figs->push_back(piece_figure("piece: one cancellation poll", o.runs, []() { Canceled(); }));
}

// Our peak for `w` from a process of its own under the same policy.
double peak_of(const Workload& w, const Options& o, Policy p) {
    // The child rebuilds its workload list from these arguments, so the custom ones are passed on;
    // without them it could not find a custom key. Any failure, from the start of the process to
    // the parsing of its answer, gives -1.
    std::vector<std::string> args{"--peak", w.key, "--dir", o.dir};
    args.insert(args.end(), o.custom.begin(), o.custom.end());
    std::string out = o.dir + "/peak-" + w.key + ".txt";
    if (run_self(self_exe(), args, p, out) != 0) return -1;
    std::ifstream in(out);
    std::string word;
    double mib = -1;
    // A failed extraction can set the number to 0, which would read as a real peak, so -1 is put
    // back.
    if (!(in >> word >> mib) || word != "peak") mib = -1;
    std::remove(out.c_str());
    return mib;
}

// A peer's call with its preparing untimed before it, so that two
// workloads of one peer (which keeps one prepared image) take turns; a
// read's image freed within the time, as in the other turns.
Contender prepared_peer(const Peer& peer, const Workload& w, const std::string& out, const std::string& name) {
    Contender c;
    c.figure.impl = name;
    c.self_timed = [&peer, &w, out]() {
        std::string note;
        if (!peer.prepare(w, &note)) return -1.0;
        double start = now();
        bool ok = peer.run(w, out, false, &note);
        if (w.direction == Direction::kRead) peer.release();
        double took = now() - start;
        peer.release();
        peer.finish();
        if (w.direction == Direction::kWrite) std::remove(out.c_str());
        return ok ? took : -1.0;
    };
    return c;
}

// The 640 x 480 calls' data path: each call less the same call on a 1 x 1
// image, ours with lines and polls off, FreeImage's, the four in turns.
void measure_data_path(const Workload& w, const Options& o, const std::vector<Peer>& peers, lua_State* lua,
                       std::vector<Figure>* figs) {
    const Peer* freeimage = nullptr;
    for (const Peer& p : peers)
        if (std::string(p.name) == "FreeImage" && wanted(o.peers, p.name)) freeimage = &p;
    Workload tiny = w;
    tiny.width = tiny.height = 1;
    tiny.file = o.dir + "/" + w.key + "-1x1.bmp";
    if (w.direction == Direction::kWrite) tiny.input = make_input(w.encoding, 1, 1);
    std::string error;
    if (!generate_file(tiny, tiny.file, &error)) return;
    const std::string out = o.dir + "/out-path.bmp";
    std::vector<Contender> turns;
    const Workload* both[] = {&w, &tiny};
    for (const Workload* one : both) {
        std::vector<Contender> ours = our_contenders(*one, out, lua, kProtocolOff);
        for (Contender& c : ours) {
            c.figure.impl = one == &w ? kPathOurs : kPathOursTiny;
            c.figure.is_ours = false;
            if (one != &w) c.figure.note = "the same call on a 1 x 1 file";
            turns.push_back(std::move(c));
        }
        if (freeimage != nullptr)
            turns.push_back(prepared_peer(*freeimage, *one, out, one == &w ? kPathFreeImage : kPathFreeImageTiny));
    }
    interleave(turns, o.runs, true);
    for (Contender& c : turns) figs->push_back(c.figure);
}

void measure_workload(const Workload& w, const Options& o, const std::vector<Peer>& peers, double peak, lua_State* lua,
                      std::vector<KeyedFigure>* out_figures) {
    std::string out = o.dir + "/out.bmp";
    std::vector<Figure> figs;
    if (w.scenario != Scenario::kCall) {
        progress(o, "what users do: " + w.name);
        for (Figure& f : measure_scenario(w, o)) out_figures->push_back(KeyedFigure{w.key, f});
        return;
    }
    // Ours and the in-process peers take turns, call by call; a peer that
    // does not take the workload, or cannot prepare it, is noted instead.
    progress(o, "ours and the in-process peers, in turns: " + w.name);
    std::vector<Contender> turns = our_contenders(w, out, lua);
    if (turns.empty()) {
        Figure f;
        f.impl = kOursCounting;
        f.is_ours = true;
        f.note = "no memory for the input image";
        figs.push_back(f);
    }
    for (const Peer& p : peers) {
        if (!wanted(o.peers, p.name)) continue;
        const std::string why = p.unsupported(w);
        std::string note;
        if (why.empty() && p.prepare(w, &note)) {
            turns.push_back(peer_contender(p, w, out));
            continue;
        }
        if (why.empty()) p.finish();
        Figure f;
        f.impl = p.name;
        f.is_peer = true;
        f.note = why.empty() ? note : "n/a: " + why;
        figs.push_back(f);
    }
    for (Contender& c : judged_limits(w, o.dir)) turns.push_back(std::move(c));
    interleave(turns, o.runs, true);
    for (Contender& c : turns) {
        if (c.figure.impl == kOursCounting) c.figure.peak_mib = peak;
        figs.push_back(c.figure);
    }
    if (w.key == "r24f") protocol_pieces(o, lua, &figs);
    if (w.width == 640) {
        progress(o, "data path (less the same call on 1 x 1): " + w.name);
        measure_data_path(w, o, peers, lua, &figs);
    }
    if (o.host) {
        progress(o, "ozu-host: " + w.name);
        figs.push_back(measure_host(w, o, out, o.dir));
    }
    if (wanted(o.peers, "Pillow")) {
        progress(o, "Pillow: " + w.name);
        figs.push_back(measure_pillow(w, o, out, o.dir));
    }
    progress(o, "limits: " + w.name);
    for (Figure& f : measure_limits(w, o.runs, o.dir)) figs.push_back(f);
    for (Figure& f : figs) out_figures->push_back(KeyedFigure{w.key, f});
}

}  // namespace

// Text that is no known policy is returned as it stands, so messages still have a title.
std::string policy_title_of(const Options& o) {
    Policy p;
    return parse_policy(o.policy, &p) ? policy_title(p) : o.policy;
}

std::string self_exe() {
    char buf[4096];
    // readlink adds no terminator, hence the byte kept free for it. If the link cannot be read,
    // the link's own path is returned, which can still be executed.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "/proc/self/exe";
    buf[n] = '\0';
    return buf;
}

int measuring_child(const Options& o) {
    Policy p;
    if (!parse_policy(o.policy, &p) || o.dir.empty() || o.figures.empty()) return 2;
    ChildFigures result;
    result.check = check_policy();
    if (o.one.empty()) {
        std::vector<Workload> list = make_workloads(o, o.dir, false);
        // Each workload in a process of its own under the same policy, so
        // that none inherits what the ones before it left: measured after
        // the 8000 x 6000 workloads in one process, the 640 x 480 calls
        // took twice as long as in a fresh one. This process starts no
        // thread, so it may fork and exec.
        for (const Workload& w : list) {
            std::string figures = o.dir + "/figures-" + o.policy + "-" + w.key + ".tsv";
            std::vector<std::string> args{"--policy", o.policy, "--dir", o.dir, "--figures", figures, "--one", w.key};
            args.insert(args.end(), o.custom.begin(), o.custom.end());
            ChildFigures got;
            if (run_self(self_exe(), args, p, "") != 0 || !load_figures(figures, &got)) {
                std::cerr << "ozu-bench: the measurement of " << w.name << " failed\n";
                return 1;
            }
            std::remove(figures.c_str());
            result.figures.insert(result.figures.end(), got.figures.begin(), got.figures.end());
        }
        return save_figures(o.figures, result) ? 0 : 1;
    }
    Options alone = o;
    alone.only = {o.one};  // no other workload's input made
    std::vector<Workload> one = make_workloads(alone, o.dir, true);
    if (one.empty()) return 2;
    // The peak first, in a fresh process; nothing here has started a
    // thread yet, and nothing forks without an exec.
    double peak = -1;
    if (o.memory && one[0].scenario == Scenario::kCall) {
        progress(o, "peak memory: " + one[0].name);
        peak = peak_of(one[0], o, p);
    }
    std::vector<Peer> peers = in_process_peers();
    lua_State* lua = counting_lua();
    measure_workload(one[0], o, peers, peak, lua, &result.figures);
    if (lua != nullptr) lua_close(lua);
    return save_figures(o.figures, result) ? 0 : 1;
}

// Exit status 0 goes with a measured peak, 1 with a negative one, which is still printed, and 2
// with a key that matches no workload.
int peak_child(const Options& o) {
    Options one = o;
    one.only = {o.peak};  // no other workload's input made
    std::vector<Workload> list = make_workloads(one, o.dir, true);
    for (const Workload& w : list)
        if (w.key == o.peak) {
            double mib = ours_peak_mib(w, o.dir + "/out-mem-" + w.key + ".bmp");
            std::cout << "peak " << mib << "\n";
            return mib >= 0 ? 0 : 1;
        }
    return 2;
}

}  // namespace bench
