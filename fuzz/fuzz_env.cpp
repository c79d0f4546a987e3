/*
 * Keeps what the fuzz targets share for the life of the process: a scratch folder and a log
 * capture, both function-local statics made on first use, and a report stream copied while the
 * program loads. A target clears the captured messages, calls the codec, then reads them back cut
 * down to their keys. The capture outlives a call, so without the clear one input would be judged
 * by the messages of another.
 */
#include "fuzz_env.h"

#include "fuzz_check.h"

#include "test_support.h"

#include <log4cplus/loglevel.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace ozu_fuzz {

namespace {

FILE* open_report_stream() {
    // A duplicate keeps its target after descriptor 2 is closed or redirected; if none can be
    // made, stderr itself serves.
    int fd = dup(2);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    return f != nullptr ? f : stderr;
}

// Taken while the program loads, before libFuzzer parses its flags.
FILE* const g_report = open_report_stream();

ozu_test::TempDir& temp_dir() {
    static ozu_test::TempDir dir;
    return dir;
}

ozu_test::LogCapture& capture() {
    // Errors only: nothing below that level is formatted during a run.
    static ozu_test::LogCapture log(log4cplus::ERROR_LOG_LEVEL);
    return log;
}

// "Error:##key## \"detail\"" or "Error:text": the key or text alone.
std::string key_of(const std::string& text) {
    // Error:##err_open_file## "x" gives ##err_open_file##; with no closing ## the text after the
    // prefix comes back whole.
    std::string rest = text.compare(0, 6, "Error:") == 0 ? text.substr(6) : text;
    if (rest.compare(0, 2, "##") == 0) {
        std::size_t end = rest.find("##", 2);
        if (end != std::string::npos) return rest.substr(0, end + 2);
    }
    return rest;
}

}  // namespace

FILE* report_stream() { return g_report; }

const std::string& scratch_dir() { return temp_dir().path(); }

std::string write_scratch_file(const std::string& name, const uint8_t* data, std::size_t size) {
    std::string path = temp_dir().file(name);
    // The stream closes on return, so the bytes are in the file before the caller opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void clear_scratch_dir() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir().path(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

std::vector<std::string> scratch_entries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir().path(), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int lowest_free_fd() {
    // open hands out the lowest unused number, so a leaked descriptor changes the next answer.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

void clear_reported_keys() { capture().clear(); }

std::vector<std::string> reported_keys() {
    std::vector<std::string> keys;
    for (const auto& text : capture().texts()) keys.push_back(key_of(text));
    return keys;
}

bool was_reported(const std::string& key) {
    auto keys = reported_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace ozu_fuzz
