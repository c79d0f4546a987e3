// The host's default global CallBack: shows the plug-in's status lines.
#ifndef OZU_HOST_DEFAULT_CALLBACK_H
#define OZU_HOST_DEFAULT_CALLBACK_H

extern "C" {
#include <lua.h>
}

#include <cstdio>

namespace ozu_host {

// CallBack(line), on standard error, apart from the script's own output.
// When that is a terminal, progress lines ("ToBMP:%40") draw a bar fitted
// to its width and naming the file, and the outcome ends it (OK fills it,
// FALSE marks it cancelled); elsewhere nothing is shown unless progress was
// asked for, and then the lines are printed as they come. A FAIL line is
// never shown: the host reports the failure itself, naming the file. Quiet:
// nothing at all. Returns nothing.
int default_callback(lua_State* L);

enum class StatusDisplay {
    kQuiet,     // nothing
    kTerminal,  // a bar and outcomes when standard error is a terminal (the default)
    kAlways,    // also the lines themselves when it is not
};
void set_status_display(StatusDisplay display);

// The last outcome line (NAME:OK, NAME:FALSE, NAME:FAIL...) the default
// CallBack saw, and forgets it; empty when none came. Valid until the next call.
const char* take_outcome_line();

// Something else ended the line the bar is drawn on (a diagnostic of the
// plug-in, a signal's note). Safe in a signal handler and on any thread.
void note_line_ended();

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
                    const char* subject = nullptr, int columns = 0);

// Whether `line` is a progress line, NAME:%N; stores N.
bool parse_progress_line(const char* line, int* percent);

// The bar drawn for a progress line, without the leading carriage return:
// the name, the file's base name when `subject` is given, the bar and the
// percentage. With `columns` (a terminal's width; 0 for no limit) the text
// stays below it: the bar shrinks, then the file's name loses its start.
// Writes at most `size` bytes, terminated.
void format_progress_bar(char* out, std::size_t size, const char* line, int percent, const char* subject = nullptr,
                         int columns = 0);

}  // namespace ozu_host

#endif
