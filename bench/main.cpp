// ozu-bench: our BMP reader and writer against peer codecs and the machine's
// limits, on files it makes itself. Run by `./run bench`; see the README, under Benchmark.
#include "external.h"
#include "generate.h"
#include "machine_limits.h"
#include "measure.h"
#include "ours.h"
#include "peers.h"
#include "report.h"
#include "workload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bench;

const char* const kUsage =
    "usage: ozu-bench [--runs N] [--quick] [--size WxH] [--only KEY,...] [--peers NAME,...]\n"
    "                 [--no-host] [--no-memory] [--out FILE.md] [--chart FILE.png] [--tmp DIR]\n"
    "  --quick       3 runs, 2000 x 1500 instead of 8000 x 6000 (for trying things out)\n"
    "  --only KEY    workloads: r24 r8 r32 r565 r4 r1 rle8 rle4 w24 w8 w1 r24s w24s\n"
    "  --peers NAME  stb_image SDL2 OpenCV FreeImage gdk-pixbuf Pillow (default all)\n"
    "  --tmp DIR     parent of the temporary folder (default: the build folder)\n";

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool wanted(const std::vector<std::string>& list, const std::string& name) {
    if (list.empty()) return true;
    for (const std::string& s : list)
        if (s == name) return true;
    return false;
}

std::string dir_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "ozu-bench: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") {
            o->runs = std::atoi(value().c_str());
            if (o->runs < 1) o->runs = 1;
        } else if (a == "--quick") {
            o->quick = true;
            o->runs = 3;
            o->width = 2000;
            o->height = 1500;
        } else if (a == "--size") {
            std::string v = value();
            if (std::sscanf(v.c_str(), "%ux%u", &o->width, &o->height) != 2 || o->width < 8 || o->height < 8) {
                std::cerr << "ozu-bench: --size wants WxH, at least 8x8\n";
                return false;
            }
        } else if (a == "--only") {
            o->only = split(value());
        } else if (a == "--peers") {
            o->peers = split(value());
        } else if (a == "--no-host") {
            o->host = false;
        } else if (a == "--no-memory") {
            o->memory = false;
        } else if (a == "--out") {
            o->out = value();
        } else if (a == "--chart") {
            o->chart = value();
        } else if (a == "--tmp") {
            o->tmp_parent = value();
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            std::cerr << "ozu-bench: unknown option " << a << "\n" << kUsage;
            return false;
        }
    }
    return true;
}

std::string self_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return dir_of(buf);
}

std::vector<Workload> workloads(const Options& o) {
    struct Def {
        const char* key;
        const char* name;
        Direction d;
        Encoding e;
        int bpp;
        bool small;
    };
    const Def defs[] = {
        {"r24", "read 24-bit", Direction::kRead, Encoding::kRGB24, 24, false},
        {"r8", "read 8-bit indexed", Direction::kRead, Encoding::kIndexed8, 8, false},
        {"r32", "read 32-bit", Direction::kRead, Encoding::kRGB32, 32, false},
        {"r565", "read 16-bit 5-6-5", Direction::kRead, Encoding::kBitfield565, 16, false},
        {"r4", "read 4-bit", Direction::kRead, Encoding::kIndexed4, 4, false},
        {"r1", "read 1-bit", Direction::kRead, Encoding::kIndexed1, 1, false},
        {"rle8", "read RLE8", Direction::kRead, Encoding::kRLE8, 8, false},
        {"rle4", "read RLE4", Direction::kRead, Encoding::kRLE4, 4, false},
        {"w24", "write 24-bit", Direction::kWrite, Encoding::kRGB24, 24, false},
        {"w8", "write 8-bit grey", Direction::kWrite, Encoding::kGrey8, 8, false},
        {"w1", "write 1-bit", Direction::kWrite, Encoding::kMono1, 1, false},
        {"r24s", "read 24-bit 640x480", Direction::kRead, Encoding::kRGB24, 24, true},
        {"w24s", "write 24-bit 640x480", Direction::kWrite, Encoding::kRGB24, 24, true},
    };
    std::vector<Workload> list;
    for (const Def& d : defs) {
        if (!wanted(o.only, d.key)) continue;
        Workload w;
        w.key = d.key;
        w.name = d.name;
        w.direction = d.d;
        w.encoding = d.e;
        w.bpp = d.bpp;
        w.width = d.small ? 640 : o.width;
        w.height = d.small ? 480 : o.height;
        if (!d.small && (o.width != 8000 || o.height != 6000))
            w.name += " " + std::to_string(o.width) + "x" + std::to_string(o.height);
        list.push_back(w);
    }
    return list;
}

// Removes the temporary folder and what it holds (it has no subfolders).
void remove_tree(const std::string& dir) {
    std::string cmd = "rm -rf -- '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "ozu-bench: could not remove " << dir << "\n";
}

void progress(const std::string& what) { std::cerr << "ozu-bench: " << what << std::endl; }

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

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) return 2;
    o.self_dir = self_dir();
    o.script_dir = std::string(OZU_BENCH_SCRIPT_DIR);
    // The temporary folder goes into the build folder (beside bin/), out of
    // the source tree; all files read and written are in it.
    if (o.tmp_parent.empty()) o.tmp_parent = dir_of(o.self_dir);
    std::string tmpl = o.tmp_parent + "/ozu-bench-XXXXXX";
    std::vector<char> tmpbuf(tmpl.begin(), tmpl.end());
    tmpbuf.push_back('\0');
    if (mkdtemp(tmpbuf.data()) == nullptr) {
        std::cerr << "ozu-bench: cannot make a folder in " << o.tmp_parent << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string tmp = tmpbuf.data();

    std::vector<Workload> list = workloads(o);
    progress("machine: " + machine_description());
    for (Workload& w : list) {
        std::string error;
        progress("making " + w.name);
        std::string file = tmp + "/" + w.key + ".bmp";
        if (w.direction == Direction::kWrite) {
            w.input = make_input(w.encoding, w.width, w.height);
            w.file_bytes = bmp_file_bytes(w.width, w.height, w.bpp,
                                          w.encoding == Encoding::kGrey8 ? 256 : w.encoding == Encoding::kMono1 ? 2 : 0);
        }
        if (!generate_file(w, file, &error)) {
            std::cerr << "ozu-bench: " << error << "\n";
            remove_tree(tmp);
            return 1;
        }
    }

    std::vector<Result> results;
    for (const Workload& w : list) results.push_back(Result{&w, {}});

    // Memory first, in forked children, before any peer library runs.
    std::vector<double> peaks(list.size(), -1);
    if (o.memory)
        for (std::size_t i = 0; i < list.size(); ++i) {
            progress("peak memory: " + list[i].name);
            peaks[i] = ours_peak_mib(list[i], tmp + "/out-mem.bmp");
        }

    std::vector<Peer> peers = in_process_peers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Workload& w = list[i];
        std::string out = tmp + "/out.bmp";
        std::vector<Figure>& figs = results[i].figures;
        progress("ours: " + w.name);
        figs.push_back(measure_ours(w, o, out));
        figs.back().peak_mib = peaks[i];
        if (o.host) {
            progress("ozu-host: " + w.name);
            figs.push_back(measure_host(w, o, out, tmp));
        }
        for (const Peer& p : peers) {
            if (!wanted(o.peers, p.name)) continue;
            progress(std::string(p.name) + ": " + w.name);
            figs.push_back(run_peer(p, w, o, out));
        }
        if (wanted(o.peers, "Pillow")) {
            progress("Pillow: " + w.name);
            figs.push_back(measure_pillow(w, o, out, tmp));
        }
        progress("limits: " + w.name);
        for (Figure& f : measure_limits(w, o.runs, tmp)) figs.push_back(f);
    }

    std::string text = markdown(results, o);
    std::cout << text;
    {
        std::ofstream md(o.out);
        md << text;
        if (!md) std::cerr << "ozu-bench: cannot write " << o.out << "\n";
    }
    std::string error;
    if (!o.chart.empty() && !draw_chart(results, o.chart, tmp, &error))
        std::cerr << "ozu-bench: no chart: " << error << "\n";
    remove_tree(tmp);
    return 0;
}
