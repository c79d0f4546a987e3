#include "ours.h"

#include "measure.h"

#include "bmp_codec.h"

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

}  // namespace

Figure measure_ours(const Workload& w, const Options& options, const std::string& out) {
    Figure f;
    f.impl = "ours (in process)";
    f.is_ours = true;
    int last = 0;
    if (w.direction == Direction::kRead) {
        std::vector<char> path(w.file.begin(), w.file.end());
        path.push_back('\0');
        BitmapBuffer* buffer = nullptr;
        auto body = [&]() {
            buffer = nullptr;
            last = read_BMP_file(path.data(), &buffer, nullptr);
            return last == 0;
        };
        auto after = [&]() {
            delete buffer;
            buffer = nullptr;
        };
        if (!time_runs(options.runs, body, after, &f)) f.note = result_note("read_BMP_file", last);
        return f;
    }
    std::unique_ptr<BitmapBuffer> buffer;
    try {
        buffer = make_buffer(w);
    } catch (const std::bad_alloc&) {
        f.note = "no memory for the input image";
        return f;
    }
    std::vector<char> path(out.begin(), out.end());
    path.push_back('\0');
    auto body = [&]() {
        last = write_BMP_file(path.data(), buffer.get(), nullptr);
        return last == 0;
    };
    auto after = [&]() { std::remove(out.c_str()); };
    if (!time_runs(options.runs, body, after, &f)) f.note = result_note("write_BMP_file", last);
    std::remove(out.c_str());
    return f;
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
