/*
 * Turns in-process BMP reads and writes into Contender closures for a timing loop, and measures
 * the peak memory of one such call. The write input, the path and the slot for a read's buffer are
 * set up once, outside the timed call, and held through shared_ptr so the closures can outlive
 * our_contenders. The Lua state is only borrowed, so it must stay open while the contenders are in
 * use. Its global status_lines keeps growing from call to call, and a checked call records the
 * difference across itself.
 */
#include "ours.h"

#include "measure.h"
#include "no_protocol.h"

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
    // The stride is the input's own row_bytes(), so the loop below can copy each row whole, with
    // no padding to skip.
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

// Pops what it pushed, so repeated calls leave the Lua stack level. A value that is not a number
// counts as 0.
int status_lines(lua_State* L) {
    lua_getglobal(L, "status_lines");
    int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return n;
}

}  // namespace

const char* const kOursCounting = "ours (in process), line-counting CallBack";
const char* const kOursQuiet = "ours (in process), no CallBack";
const char* const kOursNoProtocol = "ours (in process), line-counting CallBack, lines and polls off";
const char* const kPathOurs = "data path: ours, lines and polls off";
const char* const kPathOursTiny = "data path: ours, lines and polls off, 1 x 1";
const char* const kPathFreeImage = "data path: FreeImage";
const char* const kPathFreeImageTiny = "data path: FreeImage, 1 x 1";

lua_State* counting_lua() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return nullptr;
    luaL_openlibs(L);
    // A chunk that fails to load or run closes the state here, so the caller gets a working
    // counter or null.
    if (luaL_dostring(L, "status_lines = 0\nfunction CallBack(line) status_lines = status_lines + 1 end") != 0) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

std::vector<Contender> our_contenders(const Workload& w, const std::string& out, lua_State* L, unsigned which) {
    std::vector<Contender> list;
    std::shared_ptr<BitmapBuffer> input;
    if (w.direction == Direction::kWrite) {
        try {
            input = make_buffer(w);
        } catch (const std::bad_alloc&) {
            // Without memory for the input there is nothing to time, and the empty list tells the
            // caller so.
            return list;
        }
    }
    const bool read = w.direction == Direction::kRead;
    // A writable, NUL-terminated copy of the path, as the codec calls are given a plain char
    // pointer. The contenders share it.
    auto path = std::make_shared<std::vector<char>>();
    const std::string& target = read ? w.file : out;
    path->assign(target.begin(), target.end());
    path->push_back('\0');
    // One slot for the contenders of this workload: a read stores its buffer here and release
    // frees it, so release belongs between two reads.
    auto made = std::make_shared<BitmapBuffer*>(nullptr);
    // The counting call, the same call from the copy of the codec built
    // without lines and polls (its record and CallBack as they are, no
    // outcome line), and the call with no record.
    struct Kind {
        const char* name;
        lua_State* state;
        bool protocol;
    };
    std::vector<Kind> kinds;
    if (L != nullptr && (which & kWithCallBack) != 0) kinds.push_back({kOursCounting, L, true});
    if (L != nullptr && (which & kProtocolOff) != 0) kinds.push_back({kOursNoProtocol, L, false});
    if ((which & kNoCallBack) != 0) kinds.push_back({kOursQuiet, nullptr, true});
    for (const Kind& kind : kinds) {
        Contender c;
        c.figure.impl = kind.name;
        c.figure.is_ours = true;
        // Stays -1 until a checked call with a Lua state has counted, and the report prints no
        // line count for a negative value.
        auto lines = std::make_shared<int>(-1);
        lua_State* state = kind.state;
        const bool protocol = kind.protocol;
        c.call = [state, protocol, read, path, made, input, lines](bool check, std::string* note) {
            const int before = state != nullptr ? status_lines(state) : 0;
            progress_callback record(state, read ? "FromBMP" : "ToBMP");
            progress_callback* callback = state != nullptr ? &record : nullptr;
            int result;
            if (protocol)
                result = read ? read_BMP_file(path->data(), made.get(), callback)
                              : write_BMP_file(path->data(), input.get(), callback);
            else
                result = read ? ozu_bench_quiet_read(path->data(), made.get(), callback)
                              : ozu_bench_quiet_write(path->data(), input.get(), callback);
            if (result != 0) *note = result_note(read ? "read_BMP_file" : "write_BMP_file", result);
            // Counted before outOK below, so the outcome line is not part of the figure.
            if (check && state != nullptr) *lines = status_lines(state) - before;
            // As the script function ends: its outcome line.
            if (result == 0 && state != nullptr && protocol) outOK(state, read ? "FromBMP" : "ToBMP");
            return result == 0;
        };
        if (read) {
            c.release = [made]() {
                delete *made;
                *made = nullptr;
            };
        } else {
            // Removes the written file, so that the next write creates it anew and does not
            // overwrite an old one.
            c.after = [out]() { std::remove(out.c_str()); };
        }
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
        // The input is built before the measured call, so the image is not charged to the write,
        // which the report holds to 8 MiB.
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
