/*
 * Turns the command line into Options, and those into the list of workloads. Options that change
 * the measurement are also kept as given in custom, which the starting process hands on to its
 * measuring children, so that both arrive at the same workload keys. make_workloads filters a
 * fixed table by the parsed choices and completes each row with its size, file path and, when
 * asked to prepare, its input or byte count. Parsing must come first, since the run's size and
 * selection come from it.
 */
#include "options.h"

#include "generate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace bench {

namespace {

const char* const kUsage =
    "usage: ozu-bench [--runs N] [--quick] [--size WxH] [--only KEY,...] [--peers NAME,...]\n"
    "                 [--no-host] [--no-memory] [--out FILE.md] [--chart FILE.png] [--tmp DIR]\n"
    "  --quick       3 runs, 2000 x 1500 instead of 8000 x 6000 (for trying things out)\n"
    "  --only KEY    workloads: r24 r8 r32 r565 r4 r1 rle8 rle4 w24 w8 w1,\n"
    "                r24l r8l w24l w8l (4000 x 3000), r24m r8m w24m w8m (1920 x 1080),\n"
    "                r24s r8s w24s w8s (640 x 480, with the data path: minus 1 x 1),\n"
    "                r24f w24f (8 x 8: the floor, with the protocol's pieces),\n"
    "                loops loopm (200 reads in a script, natural and collected, 640 x 480\n"
    "                and 1920 x 1080), conv (the bundled converter over 200 files)\n"
    "  --peers NAME  stb_image SDL2 OpenCV FreeImage gdk-pixbuf Pillow (default all)\n"
    "  --tmp DIR     parent of the temporary folder (default: the build folder)\n"
    "Only a run without options other than --out and --chart writes the tracked\n"
    "bench/results.md and .png by default; any other run writes bench-results.md\n"
    "and .png in the build folder unless --out / --chart say otherwise.\n";

// Empty parts are dropped: "r24,,w8," gives r24 and w8. A value of commas alone gives an empty
// list, which wanted() takes as no restriction.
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

// Options only the benchmark gives its own children.
bool child_option(const std::string& a, const std::string& v, Options* o) {
    // Kept out of custom: the parent adds --policy, --dir and --figures itself for each policy's
    // child, ahead of the options it forwards.
    if (a == "--policy") o->policy = v;
    else if (a == "--dir") o->dir = v;
    else if (a == "--figures") o->figures = v;
    else if (a == "--peak") o->peak = v;
    else if (a == "--one") o->one = v;
    else return false;
    return true;
}

// One option that changes what is measured; false if `a` is none.
bool measuring_option(const std::string& a, const std::string& v, Options* o) {
    if (a == "--runs") {
        // atoi gives 0 for text that does not start with a number, and anything below 1 becomes 1,
        // so at least one timed run is asked for.
        o->runs = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--size") {
        if (std::sscanf(v.c_str(), "%ux%u", &o->width, &o->height) != 2 || o->width < 8 || o->height < 8) {
            std::cerr << "ozu-bench: --size wants WxH, at least 8x8\n";
            std::exit(2);
        }
    } else if (a == "--only") {
        o->only = split(v);
    } else if (a == "--peers") {
        o->peers = split(v);
    } else if (a == "--tmp") {
        o->tmp_parent = v;
    } else {
        return false;
    }
    return true;
}

// Must list every option that is read with a value: one left out would reach its branch with an
// empty string, and its value would then be parsed as an option of its own.
bool takes_value(const std::string& a) {
    for (const char* s : {"--runs", "--size", "--only", "--peers", "--tmp", "--out", "--chart", "--policy", "--dir",
                          "--figures", "--peak", "--one"})
        if (a == s) return true;
    return false;
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives the current folder.
std::string dir_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool parse_options(int argc, char** argv, Options* o) {
    // Options apply in the order given, so the later one wins: --quick --runs 7 makes 7 runs,
    // --runs 7 --quick makes 3.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        if (takes_value(a)) {
            if (i + 1 >= argc) {
                std::cerr << "ozu-bench: " << a << " needs a value\n";
                return false;
            }
            v = argv[++i];
        }
        if (a == "--out") {
            o->out = v;
        } else if (a == "--chart") {
            o->chart = v;
        } else if (child_option(a, v, o)) {
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            // What is accepted in this branch is recorded in custom below, and a non-empty custom
            // also moves the default output away from the tracked results. --out and --chart are
            // taken earlier to stay out of it.
            if (a == "--quick") {
                o->quick = true;
                o->runs = 3;
                o->width = 2000;
                o->height = 1500;
            } else if (a == "--no-host") {
                o->host = false;
            } else if (a == "--no-memory") {
                o->memory = false;
            } else if (!measuring_option(a, v, o)) {
                std::cerr << "ozu-bench: unknown option " << a << "\n" << kUsage;
                return false;
            }
            // Option and value go in as two entries, the form argv has, since a child parses them
            // again.
            o->custom.push_back(a);
            if (takes_value(a)) o->custom.push_back(v);
        }
    }
    return true;
}

std::vector<Workload> make_workloads(const Options& o, const std::string& dir, bool prepare) {
    // Width and height 0: the run's size (8000 x 6000 unless --size or
    // --quick say otherwise); the others are fixed: everyday sizes, and the
    // smallest image the reader takes, whose call is the floor of what the
    // protocol costs.
    struct Def {
        const char* key;
        const char* name;
        Direction d;
        Encoding e;
        int bpp;
        unsigned width;
        unsigned height;
        Scenario scenario = Scenario::kCall;
        unsigned files = 1;
    };
    const Direction R = Direction::kRead;
    const Direction W = Direction::kWrite;
    // The list keeps this order. Each key must be unique: it names the file and is what the parent
    // matches a child's figures by.
    const Def defs[] = {
        {"r24", "read 24-bit", R, Encoding::kRGB24, 24, 0, 0},
        {"r8", "read 8-bit indexed", R, Encoding::kIndexed8, 8, 0, 0},
        {"r32", "read 32-bit", R, Encoding::kRGB32, 32, 0, 0},
        {"r565", "read 16-bit 5-6-5", R, Encoding::kBitfield565, 16, 0, 0},
        {"r4", "read 4-bit", R, Encoding::kIndexed4, 4, 0, 0},
        {"r1", "read 1-bit", R, Encoding::kIndexed1, 1, 0, 0},
        {"rle8", "read RLE8", R, Encoding::kRLE8, 8, 0, 0},
        {"rle4", "read RLE4", R, Encoding::kRLE4, 4, 0, 0},
        {"w24", "write 24-bit", W, Encoding::kRGB24, 24, 0, 0},
        {"w8", "write 8-bit grey", W, Encoding::kGrey8, 8, 0, 0},
        {"w1", "write 1-bit", W, Encoding::kMono1, 1, 0, 0},
        {"r24l", "read 24-bit 4000x3000", R, Encoding::kRGB24, 24, 4000, 3000},
        {"r8l", "read 8-bit indexed 4000x3000", R, Encoding::kIndexed8, 8, 4000, 3000},
        {"w24l", "write 24-bit 4000x3000", W, Encoding::kRGB24, 24, 4000, 3000},
        {"w8l", "write 8-bit grey 4000x3000", W, Encoding::kGrey8, 8, 4000, 3000},
        {"r24m", "read 24-bit 1920x1080", R, Encoding::kRGB24, 24, 1920, 1080},
        {"r8m", "read 8-bit indexed 1920x1080", R, Encoding::kIndexed8, 8, 1920, 1080},
        {"w24m", "write 24-bit 1920x1080", W, Encoding::kRGB24, 24, 1920, 1080},
        {"w8m", "write 8-bit grey 1920x1080", W, Encoding::kGrey8, 8, 1920, 1080},
        {"r24s", "read 24-bit 640x480", R, Encoding::kRGB24, 24, 640, 480},
        {"r8s", "read 8-bit indexed 640x480", R, Encoding::kIndexed8, 8, 640, 480},
        {"w24s", "write 24-bit 640x480", W, Encoding::kRGB24, 24, 640, 480},
        {"w8s", "write 8-bit grey 640x480", W, Encoding::kGrey8, 8, 640, 480},
        {"r24f", "read 24-bit 8x8 (floor)", R, Encoding::kRGB24, 24, 8, 8},
        {"w24f", "write 24-bit 8x8 (floor)", W, Encoding::kRGB24, 24, 8, 8},
        {"loops", "script loop of 200 reads, 24-bit 640x480", R, Encoding::kRGB24, 24, 640, 480, Scenario::kLoop},
        {"loopm", "script loop of 200 reads, 24-bit 1920x1080", R, Encoding::kRGB24, 24, 1920, 1080, Scenario::kLoop},
        {"conv", "converter, 200 files 24-bit 640x480 to grey", R, Encoding::kRGB24, 24, 640, 480, Scenario::kConvert,
         kScriptFiles},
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
        w.scenario = d.scenario;
        w.files = d.files;
        // Width alone marks a fixed row, so a row must give both sizes or neither: 1920 with 0
        // would yield a height of 0.
        const bool fixed = d.width != 0;
        w.run_size = !fixed;
        w.width = fixed ? d.width : o.width;
        w.height = fixed ? d.height : o.height;
        // Built from folder and key alone, so a child given the same folder finds the file its
        // parent made.
        w.file = dir + "/" + d.key + ".bmp";
        w.file_bytes = 0;
        // With --quick, r24 becomes "read 24-bit 2000x1500"; at 8000 x 6000, and in the fixed
        // rows, the table's name stands.
        if (!fixed && (o.width != 8000 || o.height != 6000))
            w.name += " " + std::to_string(o.width) + "x" + std::to_string(o.height);
        if (prepare && w.direction == Direction::kWrite) {
            w.input = make_input(w.encoding, w.width, w.height);
            // Palette entries, which add to the file's size: 256 for grey, 2 for 1-bit, none for
            // 24-bit.
            unsigned colors = w.encoding == Encoding::kGrey8 ? 256 : w.encoding == Encoding::kMono1 ? 2 : 0;
            w.file_bytes = bmp_file_bytes(w.width, w.height, w.bpp, colors);
        } else if (prepare) {
            struct stat st;
            // In the starting process the folder is still empty, so stat fails and the count stays
            // 0 until generate_file sets it; a process started after the files were made gets the
            // real size here.
            if (stat(w.file.c_str(), &st) == 0) w.file_bytes = static_cast<uint64_t>(st.st_size);
        }
        list.push_back(w);
    }
    return list;
}

}  // namespace bench
