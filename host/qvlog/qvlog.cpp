// The host's shared log. Unconfigured, it swallows records quietly: a null
// appender and level OFF, so nothing is formatted and log4cplus never warns
// about missing appenders. The host (or a test) adds appenders and a level.
#include "qvlog.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <mutex>

log4cplus::Logger CommonLogger() {
    static std::once_flag once;
    std::call_once(once, [] {
        log4cplus::initialize();
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ozu"));
        logger.setAdditivity(false);
        logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
        logger.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    });
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ozu"));
}
