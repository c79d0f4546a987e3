// Setting up the shared log (CommonLogger) from the host's options.
#ifndef OZU_HOST_LOG_CONFIG_H
#define OZU_HOST_LOG_CONFIG_H

#include <log4cplus/loglevel.h>

#include <string>

namespace ozu_host {

// TRACE, DEBUG, INFO, WARN, ERROR or OFF, in any case; false for anything else.
bool parse_log_level(const std::string& text, log4cplus::LogLevel* level);

// With a file: records go there (appended). Without one: to standard
// error. Each record shows time, level, source file:line and message.
// False with `error` set when the file cannot be opened for writing.
bool configure_log(const std::string& file, log4cplus::LogLevel level, std::string* error);

// Detaches the host's appenders (flushing and closing the file).
void shutdown_log();

}  // namespace ozu_host

#endif
