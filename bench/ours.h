// Our codec called in process: quiet (no progress callback), and with a
// progress callback whose CallBack counts the status lines, as a host's
// looks at every line.
#ifndef OZU_BENCH_OURS_H
#define OZU_BENCH_OURS_H

#include "interleave.h"
#include "workload.h"

#include <vector>

struct lua_State;

namespace bench {

// Names of our two in-process figures.
extern const char* const kOursCounting;  // the one the goals are judged on
extern const char* const kOursQuiet;
extern const char* const kOursNoProtocol;  // the counting call with lines and polls off

// The data path's figures: each 640 x 480 call and the same call on 1 x 1.
extern const char* const kPathOurs;
extern const char* const kPathOursTiny;
extern const char* const kPathFreeImage;
extern const char* const kPathFreeImageTiny;

// Which of our calls our_contenders makes.
const unsigned kWithCallBack = 1;
const unsigned kNoCallBack = 2;
const unsigned kProtocolOff = 4;
const unsigned kAllOurs = kWithCallBack | kNoCallBack | kProtocolOff;

// read_BMP_file or write_BMP_file on the workload, quiet, with status
// lines to the CallBack of `L` (which counts them; see counting_lua), and
// that call with lines and polls off, as `which` says; `out` is the file a
// write goes to. Empty when the write input cannot be had.
std::vector<Contender> our_contenders(const Workload& w, const std::string& out, lua_State* L,
                                      unsigned which = kAllOurs);

// An interpreter whose CallBack counts the lines it is sent; null when
// none can be made. Closed with lua_close.
lua_State* counting_lua();

// Peak memory of one such call (see call_peak_mib); negative when the call
// fails or cannot be measured. Run in a process started for it alone.
double ours_peak_mib(const Workload& w, const std::string& out);

}  // namespace bench

#endif
