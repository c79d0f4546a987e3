/*
 * Turns a level name and an optional file name into the setup of the logger that CommonLogger()
 * returns, and takes that setup down again. parse_log_level supplies the level that configure_log
 * expects. Both configure_log and shutdown_log replace whatever appenders the logger had, so the
 * last call decides where records go.
 */
#include "log_config.h"

#include "qvlog.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ozu_host {

namespace {

// %D is local time (%d would be UTC), %q its milliseconds, and %b the source file's name without
// its folder.
const char* const kLayout = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p %b:%L - %m%n";

struct LevelName {
    const char* name;
    log4cplus::LogLevel level;
};

const LevelName kLevels[] = {{"TRACE", log4cplus::TRACE_LOG_LEVEL}, {"DEBUG", log4cplus::DEBUG_LOG_LEVEL},
                             {"INFO", log4cplus::INFO_LOG_LEVEL},   {"WARN", log4cplus::WARN_LOG_LEVEL},
                             {"ERROR", log4cplus::ERROR_LOG_LEVEL}, {"OFF", log4cplus::OFF_LOG_LEVEL}};

}  // namespace

bool parse_log_level(const std::string& text, log4cplus::LogLevel* level) {
    std::string upper(text);
    // toupper is undefined for negative values, hence the unsigned char parameter. The whole name
    // must match: "warn" becomes "WARN" and is found, "warning" is not.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const LevelName* end = kLevels + sizeof kLevels / sizeof kLevels[0];
    const LevelName* entry = std::find_if(kLevels, end, [&](const LevelName& e) { return upper == e.name; });
    if (entry == end) return false;
    *level = entry->level;
    return true;
}

bool configure_log(const std::string& file, log4cplus::LogLevel level, std::string* error) {
    log4cplus::SharedAppenderPtr appender;
    if (!file.empty()) {
        // log4cplus only complains on its own channel about a file it cannot
        // open; try it first so the user gets a plain answer.
        FILE* probe = std::fopen(file.c_str(), "a");
        // Returning here leaves the logger as it was. Mode "a" creates a missing file and keeps an
        // existing one's contents.
        if (probe == nullptr) {
            *error = "cannot open the log file " + file + ": " + std::strerror(errno);
            return false;
        }
        std::fclose(probe);
        appender = log4cplus::SharedAppenderPtr(
            new log4cplus::FileAppender(LOG4CPLUS_STRING_TO_TSTRING(file), std::ios_base::app));
    } else {
        appender = log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true));
    }
    appender->setName(LOG4CPLUS_TEXT("ozu-host"));
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(LOG4CPLUS_TEXT(kLayout))));
    log4cplus::Logger logger = CommonLogger();
    // Without this, a second call would add another appender and each record would be written
    // twice.
    logger.removeAllAppenders();
    logger.addAppender(appender);
    logger.setLogLevel(level);
    return true;
}

void shutdown_log() {
    log4cplus::Logger logger = CommonLogger();
    // Turned off first, so later records stop at the level check.
    logger.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    logger.removeAllAppenders();
}

}  // namespace ozu_host
