// Script methods of LBitmap objects. Lua errors longjmp over C++ frames, so
// every method does all its checks (which may raise) first, and does work
// that needs C++ objects with destructors only inside a try block that ends
// before the next Lua call that can raise.
#include "lbitmap_lua.h"

#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "image_ops.h"

extern "C" {
#include <lauxlib.h>
}

#include <cmath>
#include <new>

namespace ozu_host {

namespace {

const int kMaxChannel = 255;

// The whole number at stack index `index`, which must lie in [low, high].
// Raises otherwise: as an argument error naming the function when `index`
// is an argument, else as a plain error.
long check_int_in(lua_State* L, int index, long low, long high, const char* what, bool argument = true) {
    lua_Number n = argument ? luaL_checknumber(L, index) : lua_tonumber(L, index);
    const char* problem = nullptr;
    if (!argument && lua_isnumber(L, index) == 0) {
        problem = lua_pushfstring(L, "%s must be a number, got %s", what, luaL_typename(L, index));
    } else if (n != std::floor(n)) {
        problem = lua_pushfstring(L, "%s must be a whole number, got %f", what, n);
    } else if (n < static_cast<lua_Number>(low) || n > static_cast<lua_Number>(high)) {
        problem =
            lua_pushfstring(L, "%s %f out of range %d..%d", what, n, static_cast<int>(low), static_cast<int>(high));
    }
    if (problem != nullptr) {
        if (argument) luaL_argerror(L, index, problem);
        luaL_error(L, "%s", problem);
    }
    return static_cast<long>(n);
}

// Also refuses a block that only wears the metatable.
LBitmap* check_object(lua_State* L) {
    luaL_checkudata(L, 1, kLBitmapMetatable);
    LBitmap* object = asBitmap(L, 1);
    if (object == nullptr) luaL_argerror(L, 1, "not an LBitmap made by LBitmap.new or FromBMP");
    return object;
}

BitmapBuffer* check_image(lua_State* L) {
    BitmapBuffer* image = check_object(L)->m_buffer;
    if (image == nullptr) luaL_error(L, "LBitmap: this image has been released");
    return image;
}

void check_script_format(lua_State* L, const BitmapBuffer* image, const char* method) {
    if (!is_script_format(image->Format()))
        luaL_error(L, "LBitmap:%s: format %d is not one of 3, 5, 6, 8", method, static_cast<int>(image->Format()));
}

// x and y of a pixel method, from 0, row 0 the top.
void check_xy(lua_State* L, const BitmapBuffer* image, unsigned* x, unsigned* y) {
    *x = static_cast<unsigned>(check_int_in(L, 2, 0, static_cast<long>(image->Width()) - 1, "x"));
    *y = static_cast<unsigned>(check_int_in(L, 3, 0, static_cast<long>(image->Height()) - 1, "y"));
}

// Makes the empty object first (a memory error here owns nothing), then the
// image of the object at index 1; a failed allocation leaves the empty object
// to the collector. Once the object owns its image, the collector is told
// what it costs; the caller has let it catch up with the images made before
// (LBitmap.h; neither step raises).
// The source is taken after the block is made: making it may run finalizers,
// script code that can empty index 1 (debug.setlocal) and collect the source.
typedef BitmapBuffer* (*MakeImage)(const BitmapBuffer& source, int parameter);

int push_converted(lua_State* L, MakeImage make, int parameter, const char* method) {
    void* block = lua_newuserdata(L, sizeof(LBitmap));
    LBitmap* object = new (block) LBitmap(nullptr);
    object->m_userdata = reinterpret_cast<intptr_t>(block);
    luaL_getmetatable(L, kLBitmapMetatable);
    lua_setmetatable(L, -2);
    const BitmapBuffer* source = check_image(L);
    check_script_format(L, source, method);
    BitmapBuffer* made = nullptr;
    try {
        made = make(*source, parameter);
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    if (made == nullptr) return luaL_error(L, "LBitmap:%s: not enough memory for the image", method);
    object->m_buffer = made;
    accountImageMemory(L, made);
    return 1;
}

BitmapBuffer* make_gray(const BitmapBuffer& source, int) { return to_gray(source); }
BitmapBuffer* make_mono(const BitmapBuffer& source, int threshold) { return to_mono(source, threshold); }
BitmapBuffer* make_rgb(const BitmapBuffer& source, int) { return to_rgb(source); }

// __gc: releases the image once (after the writes of it under way, when a
// CallBack calls it during ToBMP); a second call, or a call on an object
// that never got an image, finds nothing to release.
// A collection only finalizes blocks with this metatable, so this raises
// only when called by hand on something else; a block that only wears the
// metatable holds nothing to release.
int l_gc(lua_State* L) {
    luaL_checkudata(L, 1, kLBitmapMetatable);
    if (LBitmap* object = asBitmap(L, 1)) releaseBitmap(object);
    return 0;
}

int l_tostring(lua_State* L) {
    const BitmapBuffer* image = check_object(L)->m_buffer;
    if (image == nullptr) {
        lua_pushliteral(L, "LBitmap (released)");
    } else {
        lua_pushfstring(L, "LBitmap %dx%d format %d", static_cast<int>(image->Width()),
                        static_cast<int>(image->Height()), static_cast<int>(image->Format()));
    }
    return 1;
}

int l_width(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Width());
    return 1;
}

int l_height(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Height());
    return 1;
}

int l_format(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Format());
    return 1;
}

int l_bpp(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Bpp());
    return 1;
}

int l_stride(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Stride());
    return 1;
}

int l_resolution(lua_State* L) {
    lua_pushnumber(L, check_image(L)->Resolution());
    return 1;
}

int l_colors(lua_State* L) {
    lua_pushnumber(L, check_image(L)->NumberOfColors());
    return 1;
}

// b:palette(i): r, g, b of entry i, from 0; nothing for an index outside the table.
int l_palette(lua_State* L) {
    const BitmapBuffer* image = check_image(L);
    lua_Number n = luaL_checknumber(L, 2);
    if (n != std::floor(n)) return luaL_argerror(L, 2, "palette index must be a whole number");
    const ozu_palette& palette = *image->Palette();
    if (n < 0 || n >= static_cast<lua_Number>(palette.size())) return 0;
    const rgb_color& c = palette[static_cast<unsigned long>(n)];
    lua_pushnumber(L, c.r);
    lua_pushnumber(L, c.g);
    lua_pushnumber(L, c.b);
    return 3;
}

int l_pixel(lua_State* L) {
    const BitmapBuffer* image = check_image(L);
    check_script_format(L, image, "pixel");
    unsigned x, y;
    check_xy(L, image, &x, &y);
    if (image->Format() == IF_RGB) {
        rgb_color c = colour_at(*image, x, y);
        lua_pushnumber(L, c.r);
        lua_pushnumber(L, c.g);
        lua_pushnumber(L, c.b);
        return 3;
    }
    lua_pushnumber(L, value_at(*image, x, y));
    return 1;
}

// b:setpixel(x, y, r, g, b) for format 3; b:setpixel(x, y, v) otherwise:
// a grey level, a palette index below colors(), or a bit.
int l_setpixel(lua_State* L) {
    BitmapBuffer* image = check_image(L);
    // While ToBMP writes the image, its rows are being copied, on another
    // thread for 8- and 24-bit files: a change now would race the copy and
    // give a file that is neither the old image nor the new one.
    if (check_object(L)->m_writes > 0) return luaL_error(L, "LBitmap:setpixel: the image is being written");
    check_script_format(L, image, "setpixel");
    unsigned x, y;
    check_xy(L, image, &x, &y);
    switch (image->Format()) {
    case IF_RGB: {
        long r = check_int_in(L, 4, 0, kMaxChannel, "red");
        long g = check_int_in(L, 5, 0, kMaxChannel, "green");
        long b = check_int_in(L, 6, 0, kMaxChannel, "blue");
        set_colour(
            *image, x, y,
            rgb_color(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)));
        break;
    }
    case IF_Gray:
        set_value(*image, x, y, static_cast<unsigned>(check_int_in(L, 4, 0, kMaxChannel, "grey level")));
        break;
    case IF_Mono: set_value(*image, x, y, static_cast<unsigned>(check_int_in(L, 4, 0, 1, "bit"))); break;
    default:
        if (image->NumberOfColors() == 0) return luaL_error(L, "LBitmap:setpixel: the image has no palette");
        set_value(*image, x, y,
                  static_cast<unsigned>(check_int_in(L, 4, 0, image->NumberOfColors() - 1, "palette index")));
        break;
    }
    return 0;
}

int l_togray(lua_State* L) {
    settleImageMemory(L);  // before the source is taken: it runs finalizers
    const BitmapBuffer* image = check_image(L);
    check_script_format(L, image, "togray");
    return push_converted(L, make_gray, 0, "togray");
}

int l_tomono(lua_State* L) {
    settleImageMemory(L);  // before the source is taken: it runs finalizers
    const BitmapBuffer* image = check_image(L);
    check_script_format(L, image, "tomono");
    int threshold = kDefaultMonoThreshold;
    if (!lua_isnoneornil(L, 2)) threshold = static_cast<int>(check_int_in(L, 2, 0, 256, "threshold"));
    return push_converted(L, make_mono, threshold, "tomono");
}

int l_torgb(lua_State* L) {
    settleImageMemory(L);  // before the source is taken: it runs finalizers
    const BitmapBuffer* image = check_image(L);
    check_script_format(L, image, "torgb");
    return push_converted(L, make_rgb, 0, "torgb");
}

// Reads a list of {r, g, b} at `arg` into `palette` (a plain record, so a
// raised error leaves nothing behind).
void check_palette(lua_State* L, int arg, ozu_palette* palette) {
    luaL_checktype(L, arg, LUA_TTABLE);
    size_t n = lua_objlen(L, arg);
    if (n < 1 || n > ozu_palette::kMaxEntries)
        luaL_error(L, "LBitmap.new: the palette must hold 1..256 entries, got %d", static_cast<int>(n));
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, arg, static_cast<int>(i));
        if (!lua_istable(L, -1))
            luaL_error(L, "LBitmap.new: palette entry %d must be a table {r, g, b}", static_cast<int>(i));
        unsigned char rgb[3];
        for (int k = 0; k < 3; ++k) {
            lua_rawgeti(L, -1, k + 1);
            rgb[k] = static_cast<unsigned char>(
                check_int_in(L, lua_gettop(L), 0, kMaxChannel, "palette colour value", false));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        palette->push_back(rgb_color(rgb[0], rgb[1], rgb[2]));
    }
}

// LBitmap.new(width, height, format [, dpi [, palette]]): a zeroed image.
int l_new(lua_State* L) {
    unsigned width = static_cast<unsigned>(check_int_in(L, 1, 1, kMaxScriptSide, "width"));
    unsigned height = static_cast<unsigned>(check_int_in(L, 2, 1, kMaxScriptSide, "height"));
    if (static_cast<unsigned long long>(width) * height > kMaxScriptPixels)
        return luaL_error(L, "LBitmap.new: %d x %d pixels is more than 400000000", static_cast<int>(width),
                          static_cast<int>(height));
    int format = static_cast<int>(check_int_in(L, 3, IF_RGB, IF_Indexed, "format"));
    if (!is_script_format(format)) return luaL_error(L, "LBitmap.new: format must be 3, 5, 6 or 8, got %d", format);
    int resolution = kDefaultResolution;
    if (!lua_isnoneornil(L, 4)) resolution = static_cast<int>(check_int_in(L, 4, 0, kMaxResolution, "dpi"));
    ozu_palette palette;
    bool have_palette = !lua_isnoneornil(L, 5);
    if (have_palette) {
        if (format != IF_Indexed) return luaL_error(L, "LBitmap.new: a palette is only for format 8");
        check_palette(L, 5, &palette);
    }

    settleImageMemory(L);
    void* block = lua_newuserdata(L, sizeof(LBitmap));
    LBitmap* object = new (block) LBitmap(nullptr);
    object->m_userdata = reinterpret_cast<intptr_t>(block);
    luaL_getmetatable(L, kLBitmapMetatable);
    lua_setmetatable(L, -2);
    BitmapBuffer* made = nullptr;
    try {
        made =
            make_image(width, height, static_cast<ImageFormat>(format), resolution, have_palette ? &palette : nullptr);
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    if (made == nullptr) return luaL_error(L, "LBitmap.new: not enough memory for the image");
    object->m_buffer = made;
    accountImageMemory(L, made);
    return 1;
}

const luaL_Reg kMethods[] = {{"width", l_width},       {"height", l_height},   {"format", l_format},
                             {"bpp", l_bpp},           {"stride", l_stride},   {"resolution", l_resolution},
                             {"colors", l_colors},     {"palette", l_palette}, {"pixel", l_pixel},
                             {"setpixel", l_setpixel}, {"togray", l_togray},   {"tomono", l_tomono},
                             {"torgb", l_torgb},       {nullptr, nullptr}};

const luaL_Reg kLibrary[] = {{"new", l_new}, {nullptr, nullptr}};

}  // namespace

void register_lbitmap(lua_State* L) {
    int top = lua_gettop(L);
    luaL_newmetatable(L, kLBitmapMetatable);
    lua_pushcfunction(L, l_gc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, l_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_newtable(L);
    luaL_register(L, nullptr, kMethods);
    lua_setfield(L, -2, "__index");
    lua_newtable(L);
    luaL_register(L, nullptr, kLibrary);
    lua_setglobal(L, "LBitmap");
    lua_settop(L, top);
}

void push_owned_bitmap(lua_State* L, BitmapBuffer* buffer) {
    void* block = lua_newuserdata(L, sizeof(LBitmap));
    LBitmap* object = new (block) LBitmap(nullptr);
    object->m_userdata = reinterpret_cast<intptr_t>(block);
    luaL_getmetatable(L, kLBitmapMetatable);
    lua_setmetatable(L, -2);
    object->m_buffer = buffer;
    accountImageMemory(L, buffer);
}

}  // namespace ozu_host
