// The host's default global CallBack: shows the plug-in's status lines.
#ifndef OZU_HOST_DEFAULT_CALLBACK_H
#define OZU_HOST_DEFAULT_CALLBACK_H

extern "C" {
#include <lua.h>
}

#include <cstdio>

namespace ozu_host {

// CallBack(line): progress lines ("ToBMP:%40") are drawn as a bar on
// standard error when that is a terminal; every other status line
// ("ToBMP:OK"), and progress lines when standard error is no terminal, are
// printed on standard error, apart from the script's own output. Quiet: no
// lines, no bar. Returns nothing.
int default_callback(lua_State* L);

void set_quiet_callback(bool quiet);

// The file the running call works on, named in its bar (null: none).
// Returns the one named before, for the caller to put back.
const char* set_progress_subject(const char* path);

// Sets the global CallBack to default_callback.
void install_default_callback(lua_State* L);

// Ends a progress bar still drawn, so later output starts on a fresh line.
void finish_progress_bar();

// Ends the bar as `outcome_line` says: NAME:OK fills it to 100 %, NAME:FALSE
// marks it cancelled, NAME:FAIL failed.
void end_progress_bar(const char* outcome_line);

// The text that ends the bar drawn for `bar_line` when `outcome_line`
// arrives: the bar redrawn full and a newline for NAME:OK, " cancelled" and
// a newline for NAME:FALSE, " failed" for NAME:FAIL, else just the newline.
void format_bar_end(char* out, std::size_t size, const char* bar_line, const char* outcome_line,
                    const char* subject = nullptr);

// Whether `line` is a progress line, NAME:%N; stores N.
bool parse_progress_line(const char* line, int* percent);

// The bar drawn for a progress line, without the leading carriage return:
// the name, the file's base name when `subject` is given, the bar and the
// percentage. Writes at most `size` bytes, terminated.
void format_progress_bar(char* out, std::size_t size, const char* line, int percent, const char* subject = nullptr);

}  // namespace ozu_host

#endif
