// The system's text for an error number, safe beside other threads (strerror
// may share one buffer among them).
#ifndef OZU_ERROR_TEXT_H
#define OZU_ERROR_TEXT_H

#include <cstring>
#include <string>

namespace ozu {

namespace detail {

// strerror_r comes in two forms: glibc's GNU one answers the text (which may
// or may not be the buffer), the POSIX one fills the buffer and answers 0.
inline const char* error_text_of(const char* answer, const char*) { return answer; }
inline const char* error_text_of(int answer, const char* buffer) { return answer == 0 ? buffer : "Unknown error"; }

}  // namespace detail

inline std::string error_text(int errnum) {
    char buffer[256] = "";
    return detail::error_text_of(strerror_r(errnum, buffer, sizeof buffer), buffer);
}

}  // namespace ozu

#endif
