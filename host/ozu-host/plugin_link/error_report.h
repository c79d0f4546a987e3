// Plain-English reports of the plug-in's failures. The plug-in reports
// errors by message key ("Error:##err_open_file##" on standard error and in
// the shared log); the host, whose business the translation is, catches the
// keys from the log and, when a FromBMP or ToBMP fails, says which file and
// what went wrong:
//   ozu-host: cannot read "holiday.bmp": not a BMP file of a kind this reader knows (##err_unsupported_bmp_file##)
#ifndef OZU_HOST_ERROR_REPORT_H
#define OZU_HOST_ERROR_REPORT_H

#include <cstddef>

namespace ozu_host {

// Adds the catching appender to the shared log: the log takes errors from
// then on, while the appenders already there keep their own level.
void catch_plugin_errors();

// The number of errors caught so far: a call's mark.
std::size_t error_mark();

// Drops what was caught (at the start of an outermost call).
void forget_errors();
// Drops what was caught since `mark`: a call's own errors, once it has been
// reported, are none of the call that ran it.
void forget_errors_since(std::size_t mark);

// Writes the report for a failed call of `name` ("FromBMP" or "ToBMP") on
// `path`, from the first error caught since `mark`, or else from the call's
// FAIL line `outcome_line` (its message, as in "ToBMP:FAIL - no destination
// path"); nothing for a cancelled call (a FALSE line).
void report_failure(const char* name, const char* path, std::size_t mark, const char* outcome_line);

// The plain-English text of a message key; null for a key we do not know.
const char* explain_key(const char* key);

}  // namespace ozu_host

#endif
