#include "default_callback.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace ozu_host {

namespace {

const int kBarWidth = 30;
const int kMinBarWidth = 10;
const int kDefaultColumns = 80;
const std::size_t kBarBufferSize = 256;
const int kFullPercent = 100;
const char kEllipsis[] = "...";
const int kMinNameShown = 8;  // "..." and five characters

// The progress line whose bar is on the terminal's current line, empty when
// none is. Only touched while the plug-in holds the interpreter lock
// (LuaCallBack takes it), or on the interpreter thread when no writer
// thread runs; so is the last outcome line.
char g_bar_line[kBarBufferSize] = "";
char g_outcome[kBarBufferSize] = "";
char g_taken[kBarBufferSize] = "";
StatusDisplay g_display = StatusDisplay::kTerminal;
bool g_terminal = false;  // standard error is one; learnt when the CallBack is installed
// Interpreter thread only, between calls; read under the same rule as g_bar_line.
const char* g_subject = nullptr;
// Set by whoever ends the bar's line behind its back (a diagnostic written
// on another thread, a signal's note).
std::atomic<bool> g_line_ended{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in signal handlers");

// What follows the name of `bar_line` in `line` when both have that name;
// null otherwise.
const char* after_bar_name(const char* bar_line, const char* line) {
    const char* mark = std::strstr(bar_line, ":%");
    if (mark == nullptr) return nullptr;
    std::size_t name_length = static_cast<std::size_t>(mark - bar_line);
    return std::strncmp(line, bar_line, name_length) == 0 ? line + name_length : nullptr;
}

void write_line(FILE* stream, const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int terminal_columns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// The name of a status line: what comes before its first colon.
std::string line_name(const char* line) {
    const char* colon = std::strchr(line, ':');
    return colon != nullptr ? std::string(line, static_cast<std::size_t>(colon - line)) : std::string(line);
}

std::string base_name(const char* subject) {
    if (subject == nullptr || subject[0] == '\0') return std::string();
    const char* slash = std::strrchr(subject, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : subject;
}

bool is_outcome(const char* line, const char* suffix) {
    const char* colon = std::strchr(line, ':');
    return colon != nullptr && std::strncmp(colon, suffix, std::strlen(suffix)) == 0;
}

}  // namespace

bool parse_progress_line(const char* line, int* percent) {
    const char* mark = std::strstr(line, ":%");
    if (mark == nullptr || mark == line) return false;
    const char* digits = mark + 2;
    const char* p = *digits == '-' ? digits + 1 : digits;
    if (*p == '\0') return false;
    for (const char* q = p; *q != '\0'; ++q)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    long value = std::strtol(digits, nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return false;
    *percent = static_cast<int>(value);
    return true;
}

void format_bar_end(char* out, std::size_t size, const char* bar_line, const char* outcome_line, const char* subject,
                    int columns) {
    const char* outcome = after_bar_name(bar_line, outcome_line);
    if (outcome != nullptr && std::strcmp(outcome, ":OK") == 0) {
        // The last progress line may have said 90: a finished call is whole.
        std::string full(bar_line, static_cast<std::size_t>(std::strstr(bar_line, ":%") - bar_line));
        char bar[kBarBufferSize];
        format_progress_bar(bar, sizeof bar, (full + ":%100").c_str(), kFullPercent, subject, columns);
        std::snprintf(out, size, "\r%s\n", bar);
    } else if (outcome != nullptr && std::strcmp(outcome, ":FALSE") == 0) {
        std::snprintf(out, size, " cancelled\n");
    } else if (outcome != nullptr && std::strncmp(outcome, ":FAIL", 5) == 0) {
        std::snprintf(out, size, " failed\n");
    } else {
        std::snprintf(out, size, "\n");
    }
}

void set_status_display(StatusDisplay display) { g_display = display; }

const char* set_progress_subject(const char* path) {
    const char* before = g_subject;
    g_subject = path;
    return before;
}

void format_progress_bar(char* out, std::size_t size, const char* line, int percent, const char* subject, int columns) {
    const char* mark = std::strstr(line, ":%");
    int name_length = mark != nullptr ? static_cast<int>(mark - line) : static_cast<int>(std::strlen(line));
    std::string base = base_name(subject);
    char shown_percent[16];
    std::snprintf(shown_percent, sizeof shown_percent, "%3d%%", percent);
    int width = kBarWidth;
    if (columns > 0) {
        // One column short of the width: a line that fills it wraps on some terminals.
        const int room = columns - 1;
        // The name, " [", "] " and the percentage; " " and the file's name come on top.
        const int fixed = name_length + 4 + static_cast<int>(std::strlen(shown_percent));
        const int with_base = base.empty() ? 0 : 1 + static_cast<int>(base.size());
        width = std::min(kBarWidth, std::max(kMinBarWidth, room - fixed - with_base));
        int keep = room - fixed - width - 1;  // characters left for the file's name
        if (!base.empty() && keep < static_cast<int>(base.size())) {
            const int ellipsis = static_cast<int>(sizeof kEllipsis - 1);
            // A few characters of a name tell nothing: then none.
            if (keep >= kMinNameShown) {
                base = kEllipsis + base.substr(base.size() - static_cast<std::size_t>(keep - ellipsis));
            } else {
                base.clear();
            }
        }
        const int used = fixed + (base.empty() ? 0 : 1 + static_cast<int>(base.size()));
        width = std::max(0, std::min(kBarWidth, room - used));
    }
    int shown = percent < 0 ? 0 : (percent > kFullPercent ? kFullPercent : percent);
    int filled = shown * width / kFullPercent;
    std::string bar(static_cast<std::size_t>(width), '.');
    std::fill(bar.begin(), bar.begin() + filled, '#');
    if (!base.empty()) {
        std::snprintf(out, size, "%.*s %s [%s] %s", name_length, line, base.c_str(), bar.c_str(), shown_percent);
    } else {
        std::snprintf(out, size, "%.*s [%s] %s", name_length, line, bar.c_str(), shown_percent);
    }
}

const char* take_outcome_line() {
    std::snprintf(g_taken, sizeof g_taken, "%s", g_outcome);
    g_outcome[0] = '\0';
    return g_taken;
}

void note_line_ended() { g_line_ended.store(true); }

int default_callback(lua_State* L) {
    // The only call that can raise (a number converted to text) comes first;
    // nothing below touches the interpreter.
    std::size_t length = 0;
    const char* line = lua_tolstring(L, 1, &length);
    if (line == nullptr) return 0;
    int percent = 0;
    const bool progress = parse_progress_line(line, &percent);
    if (!progress) std::snprintf(g_outcome, sizeof g_outcome, "%s", line);
    if (g_display == StatusDisplay::kQuiet || (!g_terminal && g_display != StatusDisplay::kAlways)) return 0;
    if (!g_terminal) {
        // The host reports a failure itself, in words, naming the file.
        if (!is_outcome(line, ":FAIL")) write_line(stderr, line, length);
        return 0;
    }
    if (progress) {
        char bar[kBarBufferSize];
        format_progress_bar(bar, sizeof bar, line, percent, g_subject, terminal_columns());
        g_line_ended.store(false);
        std::fprintf(stderr, "\r%s", bar);
        std::fflush(stderr);
        std::snprintf(g_bar_line, sizeof g_bar_line, "%s", line);
        return 0;
    }
    end_progress_bar(line);
    return 0;
}

void install_default_callback(lua_State* L) {
    g_terminal = isatty(STDERR_FILENO) != 0;
    lua_pushcfunction(L, default_callback);
    lua_setglobal(L, "CallBack");
}

void end_progress_bar(const char* outcome_line) {
    const bool drawn = g_bar_line[0] != '\0' && !g_line_ended.exchange(false);
    char end[kBarBufferSize] = "";
    if (drawn) {
        format_bar_end(end, sizeof end, g_bar_line, outcome_line, g_subject, terminal_columns());
    } else if (is_outcome(outcome_line, ":OK")) {
        // A call too short for a progress line still shows its whole bar.
        std::string bar_line = line_name(outcome_line) + ":%0";
        format_bar_end(end, sizeof end, bar_line.c_str(), outcome_line, g_subject, terminal_columns());
    } else if (is_outcome(outcome_line, ":FALSE")) {
        std::string base = base_name(g_subject);
        std::snprintf(end, sizeof end, "%s%s%s cancelled\n", line_name(outcome_line).c_str(), base.empty() ? "" : " ",
                      base.c_str());
    }
    g_bar_line[0] = '\0';
    if (end[0] == '\0') return;
    std::fputs(end, stderr);
    std::fflush(stderr);
}

void finish_progress_bar() { end_progress_bar(""); }

}  // namespace ozu_host
