#include "interleave.h"

#include "measure.h"

namespace bench {

void interleave(std::vector<Contender>& list, int runs) {
    const std::size_t n = list.size();
    std::vector<bool> going(n, true);
    std::vector<std::vector<double>> seconds(n);
    auto fail = [&](std::size_t i, const std::string& note) {
        going[i] = false;
        list[i].figure.note = note.empty() ? "failed" : note;
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::string note;
        bool ok = list[i].call(true, &note);
        list[i].after();
        if (!ok) fail(i, note);
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % n;
            if (!going[i]) continue;
            std::string note;
            double start = now();
            bool ok = list[i].call(false, &note);
            double stop = now();
            list[i].after();
            if (!ok) {
                fail(i, note);
                continue;
            }
            seconds[i].push_back(stop - start);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (going[i]) take_times(seconds[i], &list[i].figure);
        if (list[i].finish) list[i].finish(&list[i].figure);
    }
}

}  // namespace bench
