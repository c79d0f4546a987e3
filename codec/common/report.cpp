// The codec's diagnostics (report.h), through OutputStuff.h's ozuError and
// ozuInfo: their records carry that header's path and line.
#include "report.h"

#include "OutputStuff.h"

namespace ozu {

void report_error(const char* key, const char* detail) { ozuError(key, detail); }
void report_info(const char* message, const char* detail) { ozuInfo(message, detail); }

}  // namespace ozu
