// The LBitmap script object: a full userdata holding this record and
// carrying the host's "LBitmap" metatable. The host's own methods work on
// the same blocks, so the record's layout is shared with the host: the
// buffer and the block's address first, then the marker and the write count.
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

#include <atomic>
#include <cstdint>
#include <new>

class LBitmap {
public:
    // Set by the constructor alone: a block that only wears the metatable
    // lacks it.
    static const uint32_t kMarker = 0x4C424D50;  // "LBMP"

    explicit LBitmap(BitmapBuffer* buffer) : m_buffer(buffer), m_userdata(0) {}
    // Not const: the host's interface has it so.
    BitmapBuffer* GetBitmapBuffer() { return m_buffer; }  // NOLINT(readability-make-member-function-const)

    BitmapBuffer* m_buffer;
    intptr_t m_userdata;  // address of the userdata block, that is of this record
    uint32_t m_marker = kMarker;
    uint32_t m_writes = 0;         // writes of this image under way
    bool m_release_asked = false;  // a release asked for during a write, done when the last one ends
};

static const char* const kLBitmapMetatable = "LBitmap";

// The record of the userdata at the index when it is one that LBitmap()
// made (its size and marker tell); null for anything else, even a block
// that wears the metatable. Never raises.
static inline LBitmap* asBitmap(lua_State* L, int index) {
    void* block = lua_touserdata(L, index);
    if (block == nullptr || lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(LBitmap))
        return nullptr;
    LBitmap* bitmap = static_cast<LBitmap*>(block);
    return bitmap->m_marker == LBitmap::kMarker ? bitmap : nullptr;
}

// Frees the image, now or, while it is being written (a CallBack may ask),
// once the last write of it has ended. The record is left without one.
static inline void releaseBitmap(LBitmap* bitmap) {
    if (bitmap->m_writes > 0) {
        bitmap->m_release_asked = true;
        return;
    }
    BitmapBuffer* image = bitmap->m_buffer;
    bitmap->m_buffer = nullptr;
    delete image;
}

// Around a write of the image: it stays alive until the matching end.
static inline void beginBitmapWrite(LBitmap* bitmap) { ++bitmap->m_writes; }
static inline void endBitmapWrite(LBitmap* bitmap) {
    if (--bitmap->m_writes == 0 && bitmap->m_release_asked) {
        bitmap->m_release_asked = false;
        releaseBitmap(bitmap);
    }
}

// __gc of the plug-in's own metatable: releases the image once.
static inline int releaseBitmapObject(lua_State* L) {
    if (LBitmap* bitmap = asBitmap(L, 1)) releaseBitmap(bitmap);
    return 0;
}

// Pushes the registry's "LBitmap" metatable. A host that defines none (the
// plain interpreter, say) gets a minimal one, made and registered here, so
// its images are still released when collected and ToBMP takes them; a
// host's own metatable is always the one used.
static inline void pushBitmapMetatable(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    luaL_newmetatable(L, kLBitmapMetatable);
    lua_pushcfunction(L, releaseBitmapObject);
    lua_setfield(L, -2, "__gc");
}

// The pixels live outside the interpreter's heap, where its collector does
// not see them: a script that drops an image a call would have them freed
// only when its own small allocations happen to start a cycle. So once the
// images made since the last collection outweigh the heap (and 32 MiB), a
// full collection runs: memory stays bounded, and its cost per byte made
// stays that of the collector's own pacing.
static inline void accountImageMemory(lua_State* L, const BitmapBuffer* buffer) {
    static std::atomic<uint64_t> made_since_collection{0};
    const uint64_t kMinimum = uint64_t(32) << 20;
    const uint64_t bytes = static_cast<uint64_t>(buffer->Stride()) * buffer->Height();
    const uint64_t heap = static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024;
    if (made_since_collection.fetch_add(bytes) + bytes < (heap > kMinimum ? heap : kMinimum)) return;
    made_since_collection = 0;
    lua_gc(L, LUA_GCCOLLECT, 0);
}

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
    pushBitmapMetatable(L);
    lua_setmetatable(L, -2);
    accountImageMemory(L, buffer);
    return bitmap;
}

// The record of the LBitmap at the index, or the interpreter's argument error.
// A userdata that wears the metatable without being a record (a script can
// give any block that metatable) passes the interpreter's check: it is
// refused here, after everything that can raise, with a null result.
static inline LBitmap* checkBitmap(lua_State* L, int index) {
    luaL_checktype(L, index, LUA_TUSERDATA);
    luaL_checkudata(L, index, kLBitmapMetatable);
    LBitmap* bitmap = asBitmap(L, index);
    if (bitmap == nullptr) ozuError("##err_argumrnt_not_LBitmap##", nullptr);
    return bitmap;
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
