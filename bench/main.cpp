// ozu-bench: our BMP reader and writer against peer codecs and the machine's
// limits, on files it makes itself, under two memory policies. Run by
// `./run bench`; see the README, under Benchmark.
//
// The process started from the command line only makes the files and the
// report: it starts itself again once per policy (huge pages on for all,
// then off for all) to measure, and each of those starts itself once more
// per workload to take our peak memory.
#include "child.h"
#include "figures_io.h"
#include "generate.h"
#include "options.h"
#include "policy.h"
#include "report.h"
#include "workload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Removes the temporary folder and what it holds (it has no subfolders).
void remove_tree(const std::string& dir) {
    std::string cmd = "rm -rf -- '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "ozu-bench: could not remove " << dir << "\n";
}

void progress(const std::string& what) { std::cerr << "ozu-bench: " << what << std::endl; }

// Only the full run updates the tracked results; any other goes to the
// build folder unless told otherwise.
void default_outputs(Options* o) {
    std::string base = o->custom.empty() ? o->script_dir + "/results" : dir_of(o->self_dir) + "/bench-results";
    if (o->out.empty()) o->out = base + ".md";
    if (o->chart.empty()) o->chart = base + ".png";
}

bool make_files(std::vector<Workload>& list) {
    for (Workload& w : list) {
        std::string error;
        progress("making " + w.name);
        if (!generate_file(w, w.file, &error)) {
            std::cerr << "ozu-bench: " << error << "\n";
            return false;
        }
        std::vector<uint8_t>().swap(w.input.pixels);  // the children make their own
    }
    return true;
}

// One measuring child under `p`; its figures go to results[*][slot].
bool measure_under(Policy p, const Options& o, const std::string& tmp, std::vector<Result>* results,
                   PolicyCheck* check) {
    std::string figures = tmp + "/figures-" + policy_key(p) + ".tsv";
    std::vector<std::string> args{"--policy", policy_key(p), "--dir", tmp, "--figures", figures};
    args.insert(args.end(), o.custom.begin(), o.custom.end());
    progress(std::string("measuring with ") + policy_title(p));
    const std::string load_before = load_average();
    int status = run_self(self_exe(), args, p, "");
    const std::string load_after = load_average();
    ChildFigures got;
    if (status != 0 || !load_figures(figures, &got)) {
        std::cerr << "ozu-bench: the run with " << policy_title(p) << " failed (status " << status << ")\n";
        return false;
    }
    *check = got.check;
    check->policy_title = policy_title(p);
    check->load_before = load_before;
    check->load_after = load_after;
    int slot = p == Policy::kHugeOn ? 0 : 1;
    for (const KeyedFigure& k : got.figures)
        for (Result& r : *results)
            if (r.workload->key == k.workload) r.figures[slot].push_back(k.figure);
    return true;
}

int orchestrate(Options& o) {
    default_outputs(&o);
    if (o.tmp_parent.empty()) o.tmp_parent = dir_of(o.self_dir);
    std::string tmpl = o.tmp_parent + "/ozu-bench-XXXXXX";
    std::vector<char> tmpbuf(tmpl.begin(), tmpl.end());
    tmpbuf.push_back('\0');
    if (mkdtemp(tmpbuf.data()) == nullptr) {
        std::cerr << "ozu-bench: cannot make a folder in " << o.tmp_parent << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string tmp = tmpbuf.data();
    progress("machine: " + machine_description());
    std::vector<Workload> list = make_workloads(o, tmp, true);
    if (!make_files(list)) {
        remove_tree(tmp);
        return 1;
    }
    std::vector<Result> results;
    for (const Workload& w : list) results.push_back(Result{&w, {}});
    PolicyCheck checks[2];
    bool ok = measure_under(Policy::kHugeOn, o, tmp, &results, &checks[0]) &&
              measure_under(Policy::kHugeOff, o, tmp, &results, &checks[1]);
    if (!ok) {
        remove_tree(tmp);
        return 1;
    }
    std::string text = markdown(results, o, checks);
    std::cout << text;
    std::ofstream md(o.out);
    md << text;
    md.close();
    if (!md) std::cerr << "ozu-bench: cannot write " << o.out << "\n";
    std::string error;
    if (!draw_chart(results, o.chart, tmp, &error)) std::cerr << "ozu-bench: no chart: " << error << "\n";
    progress("wrote " + o.out + " and " + o.chart);
    remove_tree(tmp);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;
    o.self_dir = dir_of(self_exe());
    o.script_dir = std::string(OZU_BENCH_SCRIPT_DIR);
    if (!o.peak.empty()) return peak_child(o);
    if (!o.policy.empty()) return measuring_child(o);
    return orchestrate(o);
}
