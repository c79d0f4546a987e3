#include "report.h"

#include "machine_limits.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

double mbps(const Workload& w, const Figure& f) { return f.ok ? w.file_bytes / f.median_s / 1e6 : NAN; }
double mpixps(const Workload& w, const Figure& f) { return f.ok ? w.pixels() / f.median_s / 1e6 : NAN; }

const Figure* fastest(const Result& r, bool (*pick)(const Figure&)) {
    const Figure* best = nullptr;
    for (const Figure& f : r.figures)
        if (f.ok && pick(f) && (best == nullptr || f.median_s < best->median_s)) best = &f;
    return best;
}

const Figure* named(const Result& r, const std::string& impl) {
    for (const Figure& f : r.figures)
        if (f.impl == impl) return &f;
    return nullptr;
}

const Figure* fastest_peer(const Result& r) {
    return fastest(r, [](const Figure& f) { return f.is_peer; });
}

const Figure* relevant_limit(const Result& r) {
    return named(r, r.workload->direction == Direction::kRead ? kReadWarm : kWrite);
}

const Figure* ours(const Result& r) { return named(r, "ours (in process)"); }
const Figure* host(const Result& r) { return named(r, "ours via ozu-host"); }

// How many times faster `a` is than `b` (throughput ratio); NaN if either is missing.
double ratio(const Figure* a, const Figure* b) {
    if (a == nullptr || b == nullptr || !a->ok || !b->ok) return NAN;
    return b->median_s / a->median_s;
}

std::string num(double v, int decimals) {
    if (std::isnan(v)) return "–";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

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
    bool rgb = w.encoding == Encoding::kRGB24 || w.encoding == Encoding::kRGB32 ||
               w.encoding == Encoding::kBitfield565;
    double row = rgb ? 3.0 * w.width : w.encoding == Encoding::kMono1 ? (w.width + 7) / 8 : w.width;
    return row * w.height / (1024.0 * 1024.0);
}

bool uncompressed(const Workload& w) { return w.encoding != Encoding::kRLE8 && w.encoding != Encoding::kRLE4; }

std::string verdict(double value, double goal) {
    if (std::isnan(value)) return "no figure";
    return value >= goal ? "met" : "**not met**";
}

}  // namespace

std::string machine_description() {
    std::ostringstream s;
    struct utsname u;
    uname(&u);
    long mem_kb = std::atol(read_first("/proc/meminfo", "MemTotal").c_str());
    s << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs (nproc), " << read_first("/proc/cpuinfo", "model name") << ", "
      << num(mem_kb / 1048576.0, 1) << " GiB memory, Linux " << u.release << ", transparent huge pages "
      << whole_line("/sys/kernel/mm/transparent_hugepage/enabled");
    return s.str();
}

std::string markdown(const std::vector<Result>& results, const Options& options) {
    std::ostringstream s;
    s << "# Benchmark results\n\n";
    s << "Machine: " << machine_description() << ".\n\n";
    s << "Median of " << options.runs << " runs after one warm-up; files in the page cache. MB/s counts BMP file "
      << "bytes (10^6 bytes); Mpix/s counts image pixels. \"× peer\" is throughput over the fastest peer in this "
      << "run, \"× limit\" over the warm read() (reads) or write() (writes) of the same bytes in this run "
      << "(above 1 is faster). Peak is the high-water RSS of one call above the RSS just before it, in a forked "
      << "child (VmHWM after clear_refs).\n\n";
    s << "| Workload | Implementation | ms | MB/s | Mpix/s | × peer | × limit | Peak MiB | Note |\n";
    s << "|---|---|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Result& r : results) {
        const Workload& w = *r.workload;
        const Figure* peer = fastest_peer(r);
        const Figure* limit = relevant_limit(r);
        for (const Figure& f : r.figures) {
            s << "| " << w.name << " | " << f.impl << " | " << (f.ok ? num(f.median_s * 1e3, 2) : "–") << " | "
              << num(mbps(w, f), 0) << " | " << num(mpixps(w, f), 0) << " | "
              << (f.is_peer || f.is_ours ? num(ratio(&f, peer), 2) : "") << " | " << num(ratio(&f, limit), 2)
              << " | " << (f.peak_mib >= 0 ? num(f.peak_mib, 1) : "") << " | ";
            std::string note = f.ok || f.note.compare(0, 3, "n/a") == 0 ? f.note
                               : (f.note.empty() ? "FAILED" : "FAILED: " + f.note);
            if (f.progress_lines >= 0) note += (note.empty() ? "" : "; ") + std::to_string(f.progress_lines) +
                                               " progress lines a call";
            s << note << " |\n";
        }
    }

    s << "\n## Goals\n\n";
    s << "| Workload | ours × fastest peer (goal) | ours × stb_image (≥ 3) | ours × limit (goal) | "
         "peak MiB (bound) | host × in process (≤ 2, 640 × 480) |\n";
    s << "|---|---|---|---|---|---|\n";
    for (const Result& r : results) {
        const Workload& w = *r.workload;
        const Figure* o = ours(r);
        bool read = w.direction == Direction::kRead;
        double peer_goal = read ? 1.5 : 1.2;
        double rp = ratio(o, fastest_peer(r));
        const Figure* stb = named(r, "stb_image");
        double rs = stb != nullptr && stb->ok ? ratio(o, stb) : NAN;
        double rl = ratio(o, relevant_limit(r));
        s << "| " << w.name << " | " << num(rp, 2) << " (≥ " << num(peer_goal, 1) << ") " << verdict(rp, peer_goal)
          << " | " << (stb != nullptr && stb->ok ? num(rs, 2) + " " + verdict(rs, 3.0) : "n/a") << " | ";
        if (!read || uncompressed(w)) {
            double goal = read ? 0.75 : 0.6;
            s << num(rl, 2) << " (≥ " << num(goal, 2) << ") " << verdict(rl, goal);
        } else {
            s << num(rl, 2) << " (no goal)";
        }
        s << " | ";
        if (o != nullptr && o->peak_mib >= 0) {
            // Reads: the buffer plus 16 MiB; writes: twice the image, the image itself already resident.
            double bound = read ? image_mib(w) + 16 : image_mib(w);
            s << num(o->peak_mib, 1) << " (≤ " << num(bound, 1) << ") " << (o->peak_mib <= bound ? "met" : "**not met**");
        } else {
            s << "no figure";
        }
        s << " | ";
        if (w.width <= 640) {
            const Figure* h = host(r);
            double slow = (h != nullptr && h->ok && o != nullptr && o->ok) ? h->median_s / o->median_s : NAN;
            s << num(slow, 2) << " " << (std::isnan(slow) ? "no figure" : slow <= 2 ? "met" : "**not met**");
        }
        s << " |\n";
    }
    s << "\nWrites: the peak is what the call adds to a process that already holds the image, so \"twice the "
         "image\" allows one image's worth.\n";
    return s.str();
}

bool draw_chart(const std::vector<Result>& results, const std::string& png, const std::string& tmp,
                std::string* error) {
    std::string data = tmp + "/chart.dat";
    std::string script = tmp + "/chart.gp";
    {
        std::ofstream d(data);
        d << "# workload ours/peer host/peer ours/limit\n";
        for (const Result& r : results) {
            std::string name = r.workload->name;
            for (char& c : name)
                if (c == ' ') c = '_';
            const Figure* peer = fastest_peer(r);
            auto val = [](double v) { return std::isnan(v) ? std::string("NaN") : num(v, 3); };
            d << name << " " << val(ratio(ours(r), peer)) << " " << val(ratio(host(r), peer)) << " "
              << val(ratio(ours(r), relevant_limit(r))) << "\n";
        }
    }
    {
        std::ofstream g(script);
        g << "set terminal pngcairo size 1400,600 noenhanced font ',10'\n"
          << "set output '" << png << "'\n"
          << "set datafile missing 'NaN'\n"
          << "set title 'BMP codec: throughput ratios (above 1 = faster); same run, 8000 x 6000 unless named'\n"
          << "set style data histograms\nset style histogram clustered gap 1\n"
          << "set style fill solid 0.8 border -1\nset boxwidth 0.9\n"
          << "set xtics rotate by -35 scale 0\nset grid ytics\nset yrange [0:*]\nset key top right\n"
          << "set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb 'black'\n"
          << "plot '" << data << "' using 2:xtic(1) title 'ours / fastest peer', "
          << "'' using 3 title 'ours via ozu-host / fastest peer', "
          << "'' using 4 title 'ours / read() or write() limit'\n";
    }
    std::string cmd = "gnuplot '" + script + "' 2>'" + tmp + "/gnuplot.err'";
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        std::ifstream e(tmp + "/gnuplot.err");
        std::getline(e, *error);
        if (error->empty()) *error = "gnuplot failed or is missing";
        return false;
    }
    return true;
}

}  // namespace bench
