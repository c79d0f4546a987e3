#include "default_callback.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace ozu_host {

namespace {

const int kBarWidth = 30;
const std::size_t kBarBufferSize = 256;
const int kFullPercent = 100;

// The progress line whose bar is on the terminal's current line, empty when
// none is. Only touched while the plug-in holds the interpreter lock
// (LuaCallBack takes it), or on the interpreter thread when no writer
// thread runs.
char g_bar_line[kBarBufferSize] = "";
bool g_quiet = false;
// Interpreter thread only, between calls; read under the same rule as g_bar_line.
const char* g_subject = nullptr;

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

void format_bar_end(char* out, std::size_t size, const char* bar_line, const char* outcome_line, const char* subject) {
    const char* outcome = after_bar_name(bar_line, outcome_line);
    if (outcome != nullptr && std::strcmp(outcome, ":OK") == 0) {
        // The last progress line may have said 90: a finished call is whole.
        std::string full(bar_line, static_cast<std::size_t>(std::strstr(bar_line, ":%") - bar_line));
        char bar[kBarBufferSize];
        format_progress_bar(bar, sizeof bar, (full + ":%100").c_str(), kFullPercent, subject);
        std::snprintf(out, size, "\r%s\n", bar);
    } else if (outcome != nullptr && std::strcmp(outcome, ":FALSE") == 0) {
        std::snprintf(out, size, " cancelled\n");
    } else if (outcome != nullptr && std::strncmp(outcome, ":FAIL", 5) == 0) {
        std::snprintf(out, size, " failed\n");
    } else {
        std::snprintf(out, size, "\n");
    }
}

void set_quiet_callback(bool quiet) { g_quiet = quiet; }

const char* set_progress_subject(const char* path) {
    const char* before = g_subject;
    g_subject = path;
    return before;
}

void format_progress_bar(char* out, std::size_t size, const char* line, int percent, const char* subject) {
    int shown = percent < 0 ? 0 : (percent > kFullPercent ? kFullPercent : percent);
    int filled = shown * kBarWidth / kFullPercent;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    const char* mark = std::strstr(line, ":%");
    int name_length = mark != nullptr ? static_cast<int>(mark - line) : static_cast<int>(std::strlen(line));
    if (subject != nullptr && subject[0] != '\0') {
        const char* slash = std::strrchr(subject, '/');
        const char* base = slash != nullptr && slash[1] != '\0' ? slash + 1 : subject;
        std::snprintf(out, size, "%.*s %s [%s] %3d%%", name_length, line, base, bar, percent);
    } else {
        std::snprintf(out, size, "%.*s [%s] %3d%%", name_length, line, bar, percent);
    }
}

int default_callback(lua_State* L) {
    // The only call that can raise (a number converted to text) comes first;
    // nothing below touches the interpreter.
    std::size_t length = 0;
    const char* line = lua_tolstring(L, 1, &length);
    if (line == nullptr || g_quiet) return 0;
    int percent = 0;
    if (parse_progress_line(line, &percent) && isatty(STDERR_FILENO) != 0) {
        char bar[kBarBufferSize];
        format_progress_bar(bar, sizeof bar, line, percent, g_subject);
        std::fprintf(stderr, "\r%s", bar);
        std::fflush(stderr);
        std::snprintf(g_bar_line, sizeof g_bar_line, "%s", line);
        return 0;
    }
    end_progress_bar(line);
    write_line(stderr, line, length);
    return 0;
}

void install_default_callback(lua_State* L) {
    lua_pushcfunction(L, default_callback);
    lua_setglobal(L, "CallBack");
}

void end_progress_bar(const char* outcome_line) {
    if (g_bar_line[0] == '\0') return;
    char end[kBarBufferSize];
    format_bar_end(end, sizeof end, g_bar_line, outcome_line, g_subject);
    std::fputs(end, stderr);
    std::fflush(stderr);
    g_bar_line[0] = '\0';
}

void finish_progress_bar() { end_progress_bar(""); }

}  // namespace ozu_host
