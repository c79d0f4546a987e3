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
// not see them: left alone, it would free dropped images only when the
// script's own small allocations happen to start a cycle. So each image
// made is owed to the collector (accountImageMemory), and the next call
// that makes an image first steps the collector as far as an allocation of
// that size would (settleImageMemory; the usual Lua 5.1 way of accounting
// for outside memory). Settling before the next image rather than after the
// last one means the image a script has just dropped is freed before the
// next is made, and its memory, still warm, is what that one gets: a loop
// that drops an image a call holds about one at a time.
//
// What is owed lives in the registry, so the plug-in and its host share it.
// Both steps run protected and drop what a finalizer raises (as later Lua
// versions do): they never unwind their caller, which may own an image by
// then and must not be left with two owners.
static const char* const kImageMemoryOwed = "ozu.image_kilobytes_owed";

// Adds the kilobytes behind the light userdata to what is owed.
static inline int oweImageMemory(lua_State* L) {
    const lua_Number kilobytes = *static_cast<const lua_Number*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, kImageMemoryOwed);
    lua_pushnumber(L, lua_tonumber(L, -1) + kilobytes);
    lua_setfield(L, LUA_REGISTRYINDEX, kImageMemoryOwed);
    return 0;
}

// Steps the collector by what is owed, which is then cleared.
static inline int stepByImageMemory(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kImageMemoryOwed);
    const lua_Number owed = lua_tonumber(L, -1);
    if (owed <= 0) return 0;
    lua_pushnumber(L, 0);
    lua_setfield(L, LUA_REGISTRYINDEX, kImageMemoryOwed);
    const lua_Number kMaxStep = 0x7FFFFFFF;
    lua_gc(L, LUA_GCSTEP, static_cast<int>(owed < kMaxStep ? owed : kMaxStep));
    return 0;
}

// Notes what the image costs. Never raises.
static inline void accountImageMemory(lua_State* L, const BitmapBuffer* buffer) {
    const uint64_t bytes = static_cast<uint64_t>(buffer->Stride()) * buffer->Height();
    const uint64_t rounded = (bytes + 1023) / 1024;  // a started kilobyte counts
    lua_Number kilobytes = static_cast<lua_Number>(rounded);
    if (lua_cpcall(L, oweImageMemory, &kilobytes) != 0) lua_pop(L, 1);
}

// Before an image is made: lets the collector catch up with the images
// made before it. Runs script code (finalizers); never raises.
static inline void settleImageMemory(lua_State* L) {
    if (lua_cpcall(L, stepByImageMemory, nullptr) != 0) lua_pop(L, 1);
}

// Wraps the buffer in a new LBitmap left on top of the stack; null (and
// nothing pushed) for a null buffer. Raises the interpreter's memory error
// when no block can be had, and then the buffer is still the caller's: the
// object owns it only from the moment it gets its metatable (and so its
// __gc), after the last call that can raise.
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
