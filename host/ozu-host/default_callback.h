// The host's default global CallBack: shows the plug-in's status lines.
#ifndef OZU_HOST_DEFAULT_CALLBACK_H
#define OZU_HOST_DEFAULT_CALLBACK_H

extern "C" {
#include <lua.h>
}

#include <cstdio>

namespace ozu_host {

// CallBack(line): outcome lines ("ToBMP:OK") go to standard output. Progress
// lines ("ToBMP:%40") are drawn as a bar on standard error when that is a
// terminal, and printed like the other lines otherwise. Returns nothing.
int default_callback(lua_State* L);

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
void format_bar_end(char* out, std::size_t size, const char* bar_line, const char* outcome_line);

// Whether `line` is a progress line, NAME:%N; stores N.
bool parse_progress_line(const char* line, int* percent);

// The bar drawn for a progress line, without the leading carriage return.
// Writes at most `size` bytes, terminated.
void format_progress_bar(char* out, std::size_t size, const char* line, int percent);

}  // namespace ozu_host

#endif
