/*
 * Passes a measuring child's figures to its parent as tab-separated text. The first word of a line
 * tells a policy check from a figure, and the order of the fields in the writer must match the
 * indices in the reader. Text is stripped of tabs and line breaks on the way out, so the reader
 * needs no unescaping.
 */
#include "figures_io.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Notes are free text: no tab or line break may reach the file.
std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// getline yields nothing after a final tab, so a figure line with an empty note splits into 11
// fields instead of 12.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> v;
    std::stringstream in(line);
    std::string f;
    while (std::getline(in, f, '\t')) v.push_back(f);
    return v;
}

}  // namespace

bool save_figures(const std::string& path, const ChildFigures& c) {
    std::ofstream out(path);
    // 17 significant digits bring a double back unchanged.
    out.precision(17);
    out << "check\t" << c.check.malloc_huge_mib << "\t" << (c.check.thp_disabled ? 1 : 0) << "\n";
    for (const KeyedFigure& k : c.figures) {
        const Figure& f = k.figure;
        out << "figure\t" << k.workload << "\t" << clean(f.impl) << "\t" << f.is_ours << "\t" << f.is_peer << "\t"
            << f.ok << "\t" << f.median_s << "\t" << f.min_s << "\t" << f.runs << "\t" << f.peak_mib << "\t"
            << f.progress_lines << "\t" << clean(f.note) << "\n";
    }
    // Closing flushes the buffer, so a write that fails only then still shows in the stream's
    // state below.
    out.close();
    return static_cast<bool>(out);
}

// False means only that the file could not be opened. Lines with an unknown first word or too few
// fields are skipped, and figures are added to those already in c.
bool load_figures(const std::string& path, ChildFigures* c) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> v = fields(line);
        if (v.size() >= 3 && v[0] == "check") {
            c->check.malloc_huge_mib = std::atof(v[1].c_str());
            c->check.thp_disabled = v[2] == "1";
        } else if (v.size() >= 11 && v[0] == "figure") {
            KeyedFigure k;
            k.workload = v[1];
            Figure& f = k.figure;
            f.impl = v[2];
            f.is_ours = v[3] == "1";
            f.is_peer = v[4] == "1";
            f.ok = v[5] == "1";
            f.median_s = std::atof(v[6].c_str());
            f.min_s = std::atof(v[7].c_str());
            f.runs = std::atoi(v[8].c_str());
            f.peak_mib = std::atof(v[9].c_str());
            f.progress_lines = std::atoi(v[10].c_str());
            // The note is the one field that may be absent, which is why 11 fields are enough
            // above.
            f.note = v.size() > 11 ? v[11] : "";
            c->figures.push_back(k);
        }
    }
    return true;
}

}  // namespace bench
