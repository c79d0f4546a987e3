/*
 * Turns the measured results into a clustered bar chart. For plain call workloads it writes a
 * table of throughput ratios and a gnuplot script into the tmp directory, then runs gnuplot on
 * them. The columns written in the loop and the column numbers in the plot command have to agree.
 * Success or failure comes from gnuplot's exit status, with the text for a failure handed back
 * through error.
 */
#include "report.h"
#include "report_text.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace bench {

bool draw_chart(const std::vector<Result>& results, const std::string& png, const std::string& tmp,
                std::string* error) {
    std::string data = tmp + "/chart.dat";
    std::string script = tmp + "/chart.gp";
    {
        // The enclosing block closes the stream, so the table is flushed before gnuplot reads it;
        // the script below relies on the same.
        std::ofstream d(data);
        d << "# workload ours/peer(on) ours/peer(off) host/peer(on) ours/limit(on)\n";
        // A ratio that does not exist is written as the exact text the script declares as missing.
        auto val = [](double v) { return std::isnan(v) ? std::string("NaN") : num(v, 3); };
        for (const Result& r : results) {
            if (r.workload->scenario != Scenario::kCall) continue;
            std::string name = r.workload->name;
            // Spaces separate columns, so a name such as "read 24" becomes "read_24"; otherwise
            // the ratios after it would shift by one.
            for (char& c : name)
                if (c == ' ') c = '_';
            // Index 0 holds the figures with huge pages on and index 1 those with them off,
            // matching the titles in the script.
            const std::vector<Figure>& on = r.figures[0];
            const std::vector<Figure>& off = r.figures[1];
            d << name << " " << val(ratio(ours(on), fastest_peer(on))) << " "
              << val(ratio(ours(off), fastest_peer(off))) << " " << val(ratio(host(on), fastest_peer(on))) << " "
              << val(ratio(ours(on), relevant_limit(*r.workload, on))) << "\n";
        }
    }
    {
        std::ofstream g(script);
        g << "set terminal pngcairo size 1400,600 noenhanced font ',10'\n"
          << "set output '" << png << "'\n"
          << "set datafile missing 'NaN'\n"
          << "set title 'BMP codec: throughput ratios (above 1 = faster); one run a policy, 8000 x 6000 unless "
             "named'\n"
          << "set style data histograms\nset style histogram clustered gap 1\n"
          << "set style fill solid 0.8 border -1\nset boxwidth 0.9\n"
          << "set xtics rotate by -35 scale 0\nset grid ytics\nset yrange [0:*]\nset key top right\n"
          << "set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb 'black'\n"
          << "plot '" << data << "' using 2:xtic(1) title 'ours / fastest peer, huge pages on for all', "
          << "'' using 3 title 'ours / fastest peer, huge pages off for all', "
          << "'' using 4 title 'ours via ozu-host / fastest peer, on', "
          << "'' using 5 title 'ours / limit (4-thread read, fallocate + write), on'\n";
    }
    std::string cmd = "gnuplot '" + script + "' 2>'" + tmp + "/gnuplot.err'";
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream e(tmp + "/gnuplot.err");
        std::getline(e, *error);
        if (error->empty()) *error = "gnuplot failed or is missing";
        return false;
    }
    return true;
}

}  // namespace bench
