/*
 * Measures a workload in another process started through popen and turns its text output into a
 * Figure. The host's calls are timed here, from the moments its marker lines arrive, while the
 * Python script prints times it took itself. Both functions build a shell command, read the pipe
 * to its end, close it and then remove the output file. A run that gives no usable times comes
 * back with the reason in the note.
 */
#include "external.h"

#include "measure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace bench {

namespace {

const char* const kPython = "/usr/bin/python3";

// Single-quotes a word for the shell. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Follows symbolic links and accepts directories too; a stat that fails for whatever reason counts
// as absent.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives an empty string when the file is missing or empty, so a message built from it merely ends
// early.
std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string format_arg(Encoding e) { return e == Encoding::kGrey8 ? "5" : e == Encoding::kMono1 ? "6" : "3"; }

}  // namespace

Figure measure_host(const Workload& w, const Options& options, const std::string& out, const std::string& tmp) {
    Figure f;
    f.impl = "ours via ozu-host";
    f.is_ours = true;
    std::string host = options.self_dir + "/ozu-host";
    if (!exists(host)) {
        f.note = "ozu-host not built";
        return f;
    }
    std::string err = tmp + "/host.err";
    std::string cmd = quoted(host) + " " + quoted(options.script_dir + "/host_bench.lua") + " ";
    // Twice the calls: one whose two marker lines reach us in the same read
    // (we were off the processor all through it) has no time and is skipped.
    const std::string call_count = std::to_string(2 * options.runs);
    if (w.direction == Direction::kRead) cmd += "read " + quoted(w.file) + " " + call_count;
    else
        cmd += "write " + quoted(w.file) + " " + quoted(out) + " " + call_count + " " + format_arg(w.encoding) + " " +
               std::to_string(w.width) + " " + std::to_string(w.height);
    cmd += " 2>" + quoted(err);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        f.note = "cannot start ozu-host";
        return f;
    }
    // The pipe is polled without blocking or yielding (a yield on a busy
    // machine can give the processor away for longer than a small call
    // takes).
    int fd = fileno(pipe);
    // The flags already set on the descriptor are kept; only non-blocking mode is added.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<double> seconds;
    double start = -1;
    long start_read = -1;  // which read brought the start marker
    int calls = 0;
    int skipped = 0;
    int progress = 0;
    // Each line comes with its arrival time and the number of the read that brought it. A start is
    // paired with the next end, and start goes back to -1 afterwards so that a stray end is
    // ignored.
    read_timed_lines(fd, [&](const std::string& s, double t, long read) {
        if (s.compare(0, 7, "@@start") == 0) {
            start = t;
            start_read = read;
        } else if (s.compare(0, 5, "@@end") == 0 && start >= 0) {
            // The first call is the warm-up.
            if (calls++ > 0 && static_cast<int>(seconds.size()) < options.runs) {
                if (start_read == read) ++skipped;
                else seconds.push_back(t - start);
            }
            start = -1;
        } else if (s.compare(0, 6, "@@fail") == 0 || s.compare(0, 6, "@@note") == 0) {
            // Drops the six-character marker and the separator after it. A note set here also
            // keeps the timings from being used below.
            f.note = s.substr(7);
        } else if (s.find(":%") != std::string::npos) {
            ++progress;
        }
    });
    // Waits for the host to exit. A message the script sent itself takes precedence over the one
    // made from the exit status.
    int status = pclose(pipe);
    if (status != 0 && f.note.empty()) f.note = "ozu-host failed: " + first_line_of(err);
    std::remove(out.c_str());
    if (!seconds.empty() && f.note.empty()) {
        take_times(seconds, &f);
        // Progress lines were counted over every call, the warm-up included, so the divisor is all
        // finished calls: 1010 lines over 10 calls give 101. The division drops a remainder.
        f.progress_lines = calls > 0 ? progress / calls : 0;
        if (skipped > 0)
            f.note = std::to_string(seconds.size()) + " calls timed, " + std::to_string(skipped) +
                     " not (markers arrived together)";
    } else if (f.note.empty()) {
        f.note = "ozu-host gave no timings";
    }
    return f;
}

Figure measure_pillow(const Workload& w, const Options& options, const std::string& out, const std::string& tmp) {
    Figure f;
    f.impl = "Pillow";
    f.is_peer = true;
    if (!exists(kPython)) {
        f.note = "no /usr/bin/python3";
        return f;
    }
    std::string cmd = std::string(kPython) + " " + quoted(options.script_dir + "/pillow_bench.py") + " ";
    if (w.direction == Direction::kRead) {
        cmd += "read " + quoted(w.file) + " " + std::to_string(options.runs);
    } else {
        const char* mode = w.encoding == Encoding::kGrey8 ? "L" : w.encoding == Encoding::kMono1 ? "1" : "RGB";
        cmd += "write " + quoted(w.file) + " " + quoted(out) + " " + std::to_string(options.runs) + " " + mode;
    }
    cmd += " 2>" + quoted(tmp + "/pillow.err");
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        f.note = "cannot start python3";
        return f;
    }
    std::vector<double> seconds;
    std::string mode;
    // A times line has to fit in these 16384 bytes, because a continuation read separately would
    // not begin with the word that marks it.
    char line[1 << 14];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "mode") {
            in >> mode;
        } else if (word == "times") {
            double t;
            while (in >> t) seconds.push_back(t);
        } else if (word == "error") {
            std::string rest;
            // The rest of the line keeps its leading space, which is why the prefix below has none
            // after the colon.
            std::getline(in, rest);
            f.note = "Pillow:" + rest;
        }
    }
    pclose(pipe);
    std::remove(out.c_str());
    // Completeness is judged by the number of times, not by the exit status: fewer or more than
    // requested are not used. On success the mode replaces an earlier note.
    if (static_cast<int>(seconds.size()) == options.runs) {
        take_times(seconds, &f);
        f.note = "mode " + mode;
        // Pillow's mode "1" holds one byte a pixel, "P" palette indices,
        // "L" grey: all one byte a pixel like ours for indexed files.
    } else if (f.note.empty()) {
        f.note = "no timings (" + first_line_of(tmp + "/pillow.err") + ")";
    }
    return f;
}

}  // namespace bench
