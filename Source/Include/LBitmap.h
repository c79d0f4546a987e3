// The LBitmap script object: a full userdata holding this two-field record
// and carrying the host's "LBitmap" metatable. The host's own methods work on
// the same blocks, so the record's layout is shared with the host.
#ifndef OZU_LBITMAP_H
#define OZU_LBITMAP_H

#include "BitmapBuffer.h"
#include "OutputStuff.h"
#include "qvlog.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <new>

class LBitmap {
public:
    explicit LBitmap(BitmapBuffer* buffer) : m_buffer(buffer), m_userdata(0) {}
    BitmapBuffer* GetBitmapBuffer() { return m_buffer; }

    BitmapBuffer* m_buffer;
    intptr_t m_userdata;  // address of the userdata block, that is of this record
};

static const char* const kLBitmapMetatable = "LBitmap";

// Wraps the buffer in a new LBitmap left on top of the stack; null (and
// nothing pushed) for a null buffer. Raises the interpreter's memory error
// when no block can be had.
static inline LBitmap* pushBitmap(lua_State* L, BitmapBuffer* buffer) {
    if (buffer == nullptr) return nullptr;
    void* block = lua_newuserdata(L, sizeof(LBitmap));
    LBitmap* bitmap = new (block) LBitmap(buffer);
    bitmap->m_userdata = reinterpret_cast<intptr_t>(block);
    {
        // Scoped: the logger must be gone before the next call that can raise.
        log4cplus::Logger logger = CommonLogger();
        LOG4CPLUS_DEBUG(logger, "pushBitmap : " << bitmap->m_userdata);
        LOG4CPLUS_DEBUG(logger, "pushBitmap image : " << static_cast<const void*>(buffer));
        LOG4CPLUS_DEBUG(logger, "pushBitmap image w,h: " << buffer->Width() << " " << buffer->Height());
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
    lua_setmetatable(L, -2);
    return bitmap;
}

// The record of the LBitmap at the index, or the interpreter's argument error.
static inline LBitmap* checkBitmap(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TUSERDATA);
    void* block = luaL_checkudata(L, index, kLBitmapMetatable);
    if (block == nullptr) {
        ozuError("##err_argumrnt_not_LBitmap##", nullptr);
        return nullptr;
    }
    return static_cast<LBitmap*>(block);
}

// Unchecked: any userdata is taken as a record.
static inline LBitmap* toBitmap(lua_State* L, int index) {
    void* block = lua_touserdata(L, index);
    if (block == nullptr) {
        ozuError("##err_argumrnt_not_LBitmap##", nullptr);
        return nullptr;
    }
    return static_cast<LBitmap*>(block);
}

#endif
