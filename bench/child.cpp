#include "child.h"

#include "external.h"
#include "figures_io.h"
#include "machine_limits.h"
#include "measure.h"
#include "options.h"
#include "ours.h"
#include "peers.h"
#include "policy.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace bench {

namespace {

void progress(const Options& o, const std::string& what) {
    std::cerr << "ozu-bench [" << policy_title_of(o) << "]: " << what << std::endl;
}

bool wanted(const std::vector<std::string>& list, const std::string& name) {
    if (list.empty()) return true;
    for (const std::string& s : list)
        if (s == name) return true;
    return false;
}

Figure run_peer(const Peer& peer, const Workload& w, const Options& o, const std::string& out) {
    Figure f;
    f.impl = peer.name;
    f.is_peer = true;
    std::string why = peer.unsupported(w);
    if (!why.empty()) {
        f.note = "n/a: " + why;
        return f;
    }
    std::string note;
    if (!peer.prepare(w, &note)) {
        f.note = note;
        peer.finish();
        return f;
    }
    bool check = true;
    auto body = [&]() {
        bool ok = peer.run(w, out, check, &note);
        check = false;
        return ok;
    };
    auto after = [&]() {
        peer.release();
        if (w.direction == Direction::kWrite) std::remove(out.c_str());
    };
    if (!time_runs(o.runs, body, after, &f)) f.note = note.empty() ? "failed" : note;
    peer.finish();
    return f;
}

// Our peak for `w` from a process of its own under the same policy.
double peak_of(const Workload& w, const Options& o, Policy p) {
    std::vector<std::string> args{"--peak", w.key, "--dir", o.dir};
    args.insert(args.end(), o.custom.begin(), o.custom.end());
    std::string out = o.dir + "/peak-" + w.key + ".txt";
    if (run_self(self_exe(), args, p, out) != 0) return -1;
    std::ifstream in(out);
    std::string word;
    double mib = -1;
    if (!(in >> word >> mib) || word != "peak") mib = -1;
    std::remove(out.c_str());
    return mib;
}

void measure_workload(const Workload& w, const Options& o, const std::vector<Peer>& peers, double peak,
                      std::vector<KeyedFigure>* out_figures) {
    std::string out = o.dir + "/out.bmp";
    std::vector<Figure> figs;
    progress(o, "ours: " + w.name);
    figs.push_back(measure_ours(w, o, out));
    figs.back().peak_mib = peak;
    if (o.host) {
        progress(o, "ozu-host: " + w.name);
        figs.push_back(measure_host(w, o, out, o.dir));
    }
    for (const Peer& p : peers) {
        if (!wanted(o.peers, p.name)) continue;
        progress(o, std::string(p.name) + ": " + w.name);
        figs.push_back(run_peer(p, w, o, out));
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

std::string policy_title_of(const Options& o) {
    Policy p;
    return parse_policy(o.policy, &p) ? policy_title(p) : o.policy;
}

std::string self_exe() {
    char buf[4096];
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
    std::vector<Workload> list = make_workloads(o, o.dir, true);
    // Peaks first, each in a fresh process; nothing here has started a
    // thread yet, and nothing forks without an exec.
    std::vector<double> peaks(list.size(), -1);
    if (o.memory)
        for (std::size_t i = 0; i < list.size(); ++i) {
            progress(o, "peak memory: " + list[i].name);
            peaks[i] = peak_of(list[i], o, p);
        }
    std::vector<Peer> peers = in_process_peers();
    for (std::size_t i = 0; i < list.size(); ++i) measure_workload(list[i], o, peers, peaks[i], &result.figures);
    return save_figures(o.figures, result) ? 0 : 1;
}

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
