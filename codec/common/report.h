// What the codec reports through: the progress record and the cancellation
// poll, and ozuError and ozuInfo without the Lua and log headers that
// OutputStuff.h brings. report.cpp forwards to OutputStuff.h's own, so every
// diagnostic still goes through them.
#ifndef OZU_REPORT_H
#define OZU_REPORT_H

#include "ProgressCallback.h"

namespace ozu {

void report_error(const char* key, const char* detail);
void report_info(const char* message, const char* detail);

}  // namespace ozu

// Templates, so that a file that sees OutputStuff.h too calls its plain
// functions (the better match) directly, and no second definition of them
// exists; elsewhere these forward to them.
template <typename = void>
void ozuError(const char* key, const char* detail) {
    ozu::report_error(key, detail);
}
template <typename = void>
void ozuInfo(const char* message, const char* detail) {
    ozu::report_info(message, detail);
}

#endif
