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

// Whether `line` is a progress line, NAME:%N; stores N.
bool parse_progress_line(const char* line, int* percent);

// The bar drawn for a progress line, without the leading carriage return.
// Writes at most `size` bytes, terminated.
void format_progress_bar(char* out, std::size_t size, const char* line, int percent);

}  // namespace ozu_host

#endif
