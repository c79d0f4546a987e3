// Talking back to the host: status lines through the host's CallBack,
// progress lines and cancellation polls, diagnostics by message key, and the
// bounded string helpers the lines are built with. The progress record and
// the poll, which need no Lua, are in ProgressCallback.h.
#ifndef OZU_OUTPUTSTUFF_H
#define OZU_OUTPUTSTUFF_H

#include "BitmapBuffer.h"
#include "ProgressCallback.h"
#include "StatusScript.h"
#include "qvlog.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread_time.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace ozu {

// BSD strlcpy: copies at most size - 1 characters and always terminates
// when size > 0; returns strlen(src).
inline unsigned long strlcpy(char* dst, const char* src, unsigned long size) {
    unsigned long srclen = std::strlen(src);
    if (size == 0) return srclen;
    unsigned long n = srclen < size - 1 ? srclen : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return srclen;
}

// BSD strlcat: appends while room is left and terminates; returns the length
// the whole result would have, so a result >= size means it was cut.
inline unsigned long strlcat(char* dst, const char* src, unsigned long size) {
    unsigned long d = 0;
    while (d < size && dst[d] != '\0') ++d;
    unsigned long srclen = std::strlen(src);
    if (d == size) return size + srclen;
    unsigned long room = size - d;
    unsigned long n = srclen < room - 1 ? srclen : room - 1;
    std::memcpy(dst + d, src, n);
    dst[d + n] = '\0';
    return d + srclen;
}

const unsigned long kLineBufferSize = 2000;
static_assert(kLineBufferSize == kStatusTextSize, "a line and its script text share one limit");

}  // namespace ozu

// "Error:" + key [+ ' "' + trimmed detail + '"'] on stderr, and the same at
// ERROR level in the shared log when that level is enabled.
inline void ozuError(const char* key, const char* detail) {
    if (detail != nullptr) {
        std::string trimmed(detail);
        boost::algorithm::trim(trimmed, std::locale());
        std::cerr << "Error:" << key << " \"" << trimmed << "\"" << std::endl;
        log4cplus::Logger logger = CommonLogger();
        if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
            std::ostringstream text;
            text << "Error:" << key << " \"" << trimmed << "\"";
            logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, text.str(), __FILE__, __LINE__);
        }
    } else {
        std::cerr << "Error:" << key << std::endl;
        log4cplus::Logger logger = CommonLogger();
        if (logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL)) {
            logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, std::string("Error:") + key, __FILE__, __LINE__);
        }
    }
    std::cerr.flush();
}

// INFO record in the shared log only: the message, or message + ' "' +
// untrimmed detail + '"'.
inline void ozuInfo(const char* message, const char* detail) {
    log4cplus::Logger logger = CommonLogger();
    if (!logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) return;
    if (detail != nullptr) {
        std::string text = std::string(message) + " \"" + detail + "\"";
        logger.forcedLog(log4cplus::INFO_LOG_LEVEL, text, __FILE__, __LINE__);
    } else {
        logger.forcedLog(log4cplus::INFO_LOG_LEVEL, message, __FILE__, __LINE__);
    }
}

// Calls CallBack(line) in the host's interpreter, under the host's
// interpreter lock, and starts what it returns as a coroutine: CallBack
// itself runs directly, on this thread. Every error (a CallBack that returns
// no function among them) is swallowed and the stack is left exactly as found.
inline void LuaCallBack(lua_State* L, const char* line) {
    if (ozu::callback_depth() > ozu::kMaxCallbackDepth) return;
    lock_for_Lua();
    // The text would be cut once after the line and again after the suffix;
    // each cut is reported. The text itself is only made when a line's
    // chunk is compiled.
    const std::size_t length = std::strlen(line);
    bool whole = true;
    if (ozu::kStatusTextPrefixLength + length >= ozu::kStatusTextSize) {
        ozuError("String too long", nullptr);
        whole = false;
    }
    if (ozu::kStatusTextPrefixLength + length + ozu::kStatusTextSuffixLength >= ozu::kStatusTextSize) {
        ozuError("String too long", nullptr);
        whole = false;
    }
    int top = lua_gettop(L);
    ++ozu::callback_depth();
    ozu::run_status_line(L, line, length, whole);
    --ozu::callback_depth();
    lua_settop(L, top);
    lock_for_Lua_release();
}

inline void outStatus(lua_State* L, const char* name, const char* suffix, const char* message) {
    char line[ozu::kLineBufferSize];
    ozu::strlcpy(line, name, sizeof line);
    ozu::strlcat(line, suffix, sizeof line);
    if (message != nullptr) {
        ozu::strlcat(line, " - ", sizeof line);
        ozu::strlcat(line, message, sizeof line);
    }
    LuaCallBack(L, line);
}

inline void outOK(lua_State* L, const char* name) { outStatus(L, name, ":OK", nullptr); }
inline void outFALSE(lua_State* L, const char* name) { outStatus(L, name, ":FALSE", nullptr); }
inline void outFAIL(lua_State* L, const char* name) { outStatus(L, name, ":FAIL", nullptr); }
inline void outFAIL(lua_State* L, const char* name, const char* message) { outStatus(L, name, ":FAIL", message); }

// Sends name + ":%" + value unless it repeats the last report within 10
// seconds; false when a cancellation request was found. One copy per source
// file; only the one behind progress_callback::progress is used.
static inline bool outProgress(lua_State* L, const char* name, int value) {
    static int old = -1;
    if (Canceled()) return false;
    static boost::system_time timeout = boost::get_system_time();
    if (value == old && (boost::get_system_time() - timeout).total_seconds() <= 9) return true;
    char line[ozu::kLineBufferSize];
    ozu::strlcpy(line, name, sizeof line);
    ozu::strlcat(line, ":%", sizeof line);
    ozu::strlcat(line, std::to_string(value).c_str(), sizeof line);
    LuaCallBack(L, line);
    old = value;
    timeout = boost::get_system_time();
    return true;
}

#endif
