#include "measure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

bool time_runs(int runs, const std::function<bool()>& body, const std::function<void()>& after,
               Figure* figure) {
    bool ok = body();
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

namespace {

// A "Vm...:  N kB" field of /proc/self/status, in kB; -1 if absent.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

}  // namespace

double child_peak_mib(const std::function<bool()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        double result = -1;
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0) {
            long before = status_kb("VmRSS");
            bool ok = body();
            long peak = status_kb("VmHWM");
            if (ok && before >= 0 && peak >= 0) result = (peak - before) / 1024.0;
        }
        ssize_t written = write(fds[1], &result, sizeof result);
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    double result = -1;
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

}  // namespace bench
