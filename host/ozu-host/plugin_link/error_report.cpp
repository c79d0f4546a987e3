#include "error_report.h"

#include "qvlog.h"
#include "script_api/default_callback.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ozu_host {

namespace {

struct Explanation {
    const char* key;
    const char* text;
};

const Explanation kExplanations[] = {
    {"##err_open_file##", "cannot open the file"},
    {"##err_read_file##", "the file ends early or cannot be read"},
    {"##err_write_file##",
     "the file could not be written whole (disk full, a file-size limit, or its reader went away)"},
    {"##err_unsupported_bmp_file##", "not a BMP file of a kind this reader knows"},
    {"##err_unsupported_image_format##", "this kind of image cannot be written as BMP"},
    {"##err_image_too_large##", "the image is larger than 40000 x 40000 pixels or 400 million pixels in all"},
    {"##err_image_too_small##", "the image is smaller than the reader accepts"},
    {"##err_argumrnt_not_LBitmap##", "the image is not an LBitmap"},
    {"Calls nested too deeply", "FromBMP and ToBMP are nested too deeply through CallBack"},
    {"String too long", "a status line was too long for CallBack"},
};

struct CaughtError {
    std::string key;
    std::string detail;
};

// Enough for any one call; later errors of a call add nothing to its report.
const std::size_t kMaxCaught = 64;

std::mutex g_mutex;
std::vector<CaughtError> g_caught;

// "Error:KEY" or "Error:KEY \"DETAIL\"", as the plug-in logs them. A key
// may hold blanks ("Calls nested too deeply"); only a blank and a quote
// start the detail.
bool parse_error(const std::string& message, CaughtError* error) {
    const std::string prefix = "Error:";
    if (message.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t open = message.find(" \"", prefix.size());
    bool has_detail = open != std::string::npos && message.size() >= open + 3 && message.back() == '"';
    error->key = message.substr(prefix.size(), has_detail ? open - prefix.size() : std::string::npos);
    error->detail = has_detail ? message.substr(open + 2, message.size() - open - 3) : std::string();
    return !error->key.empty();
}

// Catches the plug-in's error records; writes nothing anywhere.
class ErrorCatcher : public log4cplus::Appender {
public:
    ErrorCatcher() { setThreshold(log4cplus::ERROR_LOG_LEVEL); }
    ~ErrorCatcher() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        // The plug-in has just written the same line on standard error,
        // which ends the progress bar's line.
        note_line_ended();
        CaughtError error;
        if (!parse_error(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()), &error)) return;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_caught.size() < kMaxCaught) g_caught.push_back(error);
    }
};

}  // namespace

const char* explain_key(const char* key) {
    for (const Explanation& e : kExplanations)
        if (std::strcmp(e.key, key) == 0) return e.text;
    return nullptr;
}

void catch_plugin_errors() {
    log4cplus::Logger logger = CommonLogger();
    if (logger.getLogLevel() > log4cplus::ERROR_LOG_LEVEL) {
        log4cplus::LogLevel wanted = logger.getLogLevel();
        for (log4cplus::SharedAppenderPtr& appender : logger.getAllAppenders()) appender->setThreshold(wanted);
        logger.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    }
    logger.addAppender(log4cplus::SharedAppenderPtr(new ErrorCatcher()));
}

std::size_t error_mark() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_caught.size();
}

void forget_errors() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_caught.clear();
}

void forget_errors_since(std::size_t mark) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_caught.size() > mark) g_caught.resize(mark);
}

void report_failure(const char* name, const char* path, std::size_t mark, const char* outcome_line) {
    const char* verb = std::strcmp(name, "ToBMP") == 0 ? "write" : "read";
    const char* shown_path = path != nullptr ? path : "";
    const char* colon = outcome_line != nullptr ? std::strchr(outcome_line, ':') : nullptr;
    if (colon != nullptr && std::strcmp(colon, ":FALSE") == 0) return;  // cancelled: no failure

    CaughtError first;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (mark < g_caught.size()) first = g_caught[mark];
    }
    if (first.key.empty()) {
        // No diagnostic: the FAIL line alone says why ("ToBMP:FAIL - no
        // destination path").
        if (colon == nullptr || std::strncmp(colon, ":FAIL", 5) != 0) return;
        const char* reason = std::strncmp(colon, ":FAIL - ", 8) == 0 ? colon + 8 : "failed";
        std::fprintf(stderr, "ozu-host: cannot %s \"%s\": %s\n", verb, shown_path, reason);
        std::fflush(stderr);
        return;
    }
    const char* text = explain_key(first.key.c_str());
    std::string why = text != nullptr ? text : "failed";
    // The system's own words say more than the key for a file that does not open.
    if (first.key == "##err_open_file##" && !first.detail.empty()) why += ": " + first.detail;
    std::fprintf(stderr, "ozu-host: cannot %s \"%s\": %s (%s)\n", verb, shown_path, why.c_str(), first.key.c_str());
    std::fflush(stderr);
}

}  // namespace ozu_host
