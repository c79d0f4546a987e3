/*
 * Supplies the clock readings, the summary of run times and the peak-memory figure. Times are
 * differences between two readings of one monotonic clock, and take_times reduces a set of them to
 * a median and a minimum. The peak comes from the kernel's own counters under /proc, reset just
 * before the call.
 */
#include "measure.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Taken by value because it is sorted here; 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void take_times(const std::vector<double>& seconds, Figure* figure) {
    figure->runs = static_cast<int>(seconds.size());
    figure->ok = !seconds.empty();
    figure->median_s = median(seconds);
    figure->min_s = seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
}

bool time_runs(int runs, const std::function<bool()>& body, const std::function<void()>& after, Figure* figure) {
    bool ok = body();
    // Cleanup comes before the failure check, so it also runs after a failed call.
    after();
    if (!ok) return false;
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        double start = now();
        ok = body();
        double stop = now();
        after();
        if (!ok) return false;
        seconds.push_back(stop - start);
    }
    take_times(seconds, figure);
    return true;
}

long proc_field_kb(const char* path, const char* field) {
    std::ifstream in(path);
    std::string line;
    std::size_t n = std::strlen(field);
    // The colon must follow the name at once, so a longer field that merely starts with it is
    // passed over; atol skips the blanks and stops at the unit.
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

double call_peak_mib(const std::function<bool()>& body) {
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) return -1;
    bool reset = std::fputs("5", clear) >= 0;
    // The text may sit in the stdio buffer until the close, so a refused write can show only
    // there.
    if (std::fclose(clear) != 0 || !reset) return -1;
    long before = proc_field_kb("/proc/self/status", "VmRSS");
    bool ok = body();
    long peak = proc_field_kb("/proc/self/status", "VmHWM");
    if (!ok || before < 0 || peak < 0) return -1;
    return (peak - before) / 1024.0;
}

void read_timed_lines(int fd, const std::function<void(const std::string& text, double t, long read)>& line) {
    long reads = 0;
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        double t = now();
        if (n == 0) break;
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR) break;
            continue;
        }
        ++reads;
        // A read can end in the middle of a line; the tail waits here for the next read.
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            line(pending.substr(0, eol), t, reads);
            pending.erase(0, eol + 1);
        }
    }
}

}  // namespace bench
