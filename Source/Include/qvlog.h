// The host's logging library: one shared log4cplus logger for the host and
// its plug-ins.
#ifndef OZU_QVLOG_H
#define OZU_QVLOG_H

#include <log4cplus/logger.h>

#if defined(__GNUC__)
#define OZU_QVLOG_API __attribute__((visibility("default")))
#else
#define OZU_QVLOG_API
#endif

OZU_QVLOG_API log4cplus::Logger CommonLogger();

#endif
