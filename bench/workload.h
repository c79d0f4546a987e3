// What the benchmark measures: the workloads, the images they start from,
// and the measured figures.
#ifndef OZU_BENCH_WORKLOAD_H
#define OZU_BENCH_WORKLOAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Direction { kRead, kWrite };

// What is timed: one call (in process, and through ozu-host), a script's
// loop of reads through ozu-host, natural against collected, or the bundled
// converter over a folder of files against a Pillow loop and mogrify.
enum class Scenario { kCall, kLoop, kConvert };

// Reads a script loop makes, files the converter converts.
const unsigned kScriptFiles = 200;

// What the file holds (reads) or what is written (writes).
enum class Encoding { kRGB24, kIndexed8, kRGB32, kBitfield565, kIndexed4, kIndexed1, kRLE8, kRLE4, kGrey8, kMono1 };

// Pixels in memory, rows top first: kRGB three bytes red, green, blue;
// kOneByte one byte a pixel (palette index or grey); kPackedBits one bit a
// pixel, most significant first, rows of (width + 7) / 8 bytes.
enum class Layout { kRGB, kOneByte, kPackedBits };

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    Layout layout = Layout::kRGB;
    std::vector<uint8_t> pixels;
    std::size_t row_bytes() const {
        return layout == Layout::kRGB ? 3u * width : layout == Layout::kOneByte ? width : (width + 7u) / 8u;
    }
};

struct Workload {
    std::string name;  // e.g. "read 24-bit"
    std::string key;   // e.g. "r24", for --only
    Direction direction;
    Scenario scenario = Scenario::kCall;
    Encoding encoding;
    unsigned width;
    unsigned height;
    int bpp;                // bits per pixel in the file
    std::string file;       // reads: the file read; writes: a BMP of the input
    uint64_t file_bytes;    // size of the BMP file read or written (one file)
    Image input;            // writes: the image written
    bool run_size = false;  // the run's own size (8000 x 6000 unless --size or --quick say otherwise)
    // Loops and the converter: files (or reads) a measurement takes.
    unsigned files = 1;
    uint64_t pixels() const { return uint64_t(width) * height * files; }
    uint64_t bytes() const { return file_bytes * files; }
};

// One implementation's figures for one workload.
struct Figure {
    std::string impl;  // "ours", "ours via ozu-host", "stb_image", "limit: read() warm" ...
    bool is_ours = false;
    bool is_peer = false;
    bool ok = false;
    std::string note;  // why there is no figure, or how it was taken
    double median_s = 0;
    double min_s = 0;
    int runs = 0;
    double peak_mib = -1;     // ours only: high-water RSS above the baseline
    int progress_lines = -1;  // host only
};

struct Options {
    int runs = 5;
    unsigned width = 8000;
    unsigned height = 6000;
    bool quick = false;
    bool host = true;
    bool memory = true;
    std::vector<std::string> only;   // workload keys; empty = all
    std::vector<std::string> peers;  // peer names; empty = all
    std::string out;                 // empty: see default_outputs in main.cpp
    std::string chart;
    std::string tmp_parent;  // where the temporary folder goes
    std::string self_dir;    // folder of this program (ozu-host sits there)
    std::string script_dir;  // folder of the helper scripts and tracked results
    // Options other than the default ones, as given: passed on to the
    // measuring children; a run with any of them is not the full run.
    std::vector<std::string> custom;
    // Set only in the children this program starts.
    std::string policy;   // "on" or "off": measure under that policy
    std::string dir;      // the folder holding the generated files
    std::string figures;  // where the measuring child puts its figures
    std::string peak;     // workload key: report our peak memory for it
    std::string one;      // workload key: measure that one alone
};

}  // namespace bench

#endif
