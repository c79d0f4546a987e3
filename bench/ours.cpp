/*
 * Turns the codec's read and write calls into contenders for timing, and measures the peak memory
 * of a single such call. A contender is a set of closures that share state through shared
 * pointers: the call fills a buffer slot or writes a file, the step after it empties the slot or
 * removes the file, and the last step copies the line count into the figure. The after step
 * therefore has to run between two calls. Line counts come from a global in the Lua state, read
 * before and after a call.
 */
#include "ours.h"

#include "measure.h"

#include "bmp_codec.h"
#include "OutputStuff.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

namespace {

// Every encoding other than grey and mono maps to RGB, indexed ones included, so this suits write
// inputs only.
ImageFormat format_of(Encoding e) {
    switch (e) {
    case Encoding::kGrey8: return IF_Gray;
    case Encoding::kMono1: return IF_Mono;
    default: return IF_RGB;
    }
}

// The write input as one of our buffers; every row stored, as after a read.
std::unique_ptr<BitmapBuffer> make_buffer(const Workload& w) {
    const Image& in = w.input;
    ImageFormat format = format_of(w.encoding);
    // The stride is the image's own row_bytes, so each row below can be copied whole. Both callers
    // catch std::bad_alloc from here.
    std::unique_ptr<BitmapBuffer> buffer(
        new BitmapBuffer(in.width, in.height, static_cast<unsigned>(in.row_bytes()), format, 72, 0, nullptr, false));
    for (unsigned y = 0; y < in.height; ++y) {
        unsigned char* row = buffer->Lock(y, 1);
        std::memcpy(row, in.pixels.data() + in.row_bytes() * y, in.row_bytes());
        buffer->Unlock(row);
    }
    return buffer;
}

std::string result_note(const char* call, int result) {
    return std::string(call) + " returned " + std::to_string(result);
}

// The pop leaves the Lua stack as it was found, so repeated calls do not make it grow. A global
// that is not a number reads as 0.
int status_lines(lua_State* L) {
    lua_getglobal(L, "status_lines");
    int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return n;
}

}  // namespace

const char* const kOursCounting = "ours (in process), line-counting CallBack";
const char* const kOursQuiet = "ours (in process), no CallBack";

lua_State* counting_lua() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return nullptr;
    luaL_openlibs(L);
    // The counter starts at 0 and is not reset between calls, so users must take differences.
    if (luaL_dostring(L, "status_lines = 0\nfunction CallBack(line) status_lines = status_lines + 1 end") != 0) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

// Gives the counting contender first and then the quiet one, or just the quiet one when L is null.
// The closures keep L as a raw pointer, so it must stay open as long as the list is used.
std::vector<Contender> our_contenders(const Workload& w, const std::string& out, lua_State* L) {
    std::vector<Contender> list;
    std::shared_ptr<BitmapBuffer> input;
    if (w.direction == Direction::kWrite) {
        try {
            input = make_buffer(w);
        } catch (const std::bad_alloc&) {
            return list;
        }
    }
    const bool read = w.direction == Direction::kRead;
    // The path is held as a null-terminated char array in shared ownership, because the closures
    // run after this function has returned.
    auto path = std::make_shared<std::vector<char>>();
    const std::string& target = read ? w.file : out;
    path->assign(target.begin(), target.end());
    path->push_back('\0');
    // Both contenders share this one slot. A second read before the after step would overwrite the
    // pointer and lose the first buffer.
    auto made = std::make_shared<BitmapBuffer*>(nullptr);
    std::vector<lua_State*> states;
    if (L != nullptr) states.push_back(L);
    states.push_back(nullptr);
    for (lua_State* state : states) {
        Contender c;
        c.figure.impl = state != nullptr ? kOursCounting : kOursQuiet;
        c.figure.is_ours = true;
        // Stays -1 until a checked call with a Lua state sets it; the report prints no line count
        // for negative values.
        auto lines = std::make_shared<int>(-1);
        c.call = [state, read, path, made, input, lines](bool check, std::string* note) {
            const int before = state != nullptr ? status_lines(state) : 0;
            progress_callback record(state, read ? "FromBMP" : "ToBMP");
            int result = read ? read_BMP_file(path->data(), made.get(), state != nullptr ? &record : nullptr)
                              : write_BMP_file(path->data(), input.get(), state != nullptr ? &record : nullptr);
            if (result != 0) *note = result_note(read ? "read_BMP_file" : "write_BMP_file", result);
            // Taken before outOK, so the closing outcome line is not counted. With the global at
            // 120 before and 170 now, the result is 50.
            if (check && state != nullptr) *lines = status_lines(state) - before;
            // As the script function ends: its outcome line.
            if (result == 0 && state != nullptr) outOK(state, read ? "FromBMP" : "ToBMP");
            return result == 0;
        };
        c.after = [made, read, out]() {
            // After a write the slot is still null and the delete does nothing. Removing the
            // output makes the next write create its file anew.
            delete *made;
            *made = nullptr;
            if (!read) std::remove(out.c_str());
        };
        c.finish = [lines](Figure* f) { f->progress_lines = *lines; };
        list.push_back(std::move(c));
    }
    return list;
}

double ours_peak_mib(const Workload& w, const std::string& out) {
    if (w.direction == Direction::kRead) {
        std::vector<char> path(w.file.begin(), w.file.end());
        path.push_back('\0');
        // The process exits without freeing the buffer.
        return call_peak_mib([&]() {
            BitmapBuffer* buffer = nullptr;
            return read_BMP_file(path.data(), &buffer, nullptr) == 0;
        });
    }
    std::unique_ptr<BitmapBuffer> buffer;
    try {
        // Built before the measured call, so that making the input is not part of what is
        // measured.
        buffer = make_buffer(w);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::vector<char> path(out.begin(), out.end());
    path.push_back('\0');
    double peak = call_peak_mib([&]() { return write_BMP_file(path.data(), buffer.get(), nullptr) == 0; });
    std::remove(out.c_str());
    return peak;
}

}  // namespace bench
