/*
 * Looks at streams and paths through stdio and POSIX calls, and answers failure with a value (an
 * empty string or list, all ones, false) instead of an exception. The failing stream is a stdio
 * cookie stream whose heap-held Budget counts down the bytes it still accepts.
 */
#include "file_helpers.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu_test {

std::string stream_bytes(FILE* f) {
    fflush(f);
    // This is the stream's position, not its length, so bytes past the position are left out. An
    // unseekable stream gives -1 and ends as an empty string.
    long size = ftell(f);
    rewind(f);
    if (size <= 0) return std::string();
    std::string s(static_cast<std::size_t>(size), '\0');
    if (fread(&s[0], 1, s.size(), f) != s.size()) s.clear();
    return s;
}

namespace {

struct Budget {
    std::size_t left;
};

ssize_t budget_write(void* cookie, const char*, size_t size) {
    Budget* b = static_cast<Budget*>(cookie);
    // With 10 left, a write of 4 leaves 6; a write of 7 is then refused whole and zeroes the
    // budget, so smaller ones after it fail too.
    if (size > b->left) {
        // A short write of nothing: stdio then marks the stream as failed.
        b->left = 0;
        return 0;
    }
    b->left -= size;
    return static_cast<ssize_t>(size);
}

int budget_close(void* cookie) {
    // fclose ends up here, which frees the Budget that failing_stream allocated.
    delete static_cast<Budget*>(cookie);
    return 0;
}

}  // namespace

FILE* failing_stream(std::size_t budget) {
    cookie_io_functions_t io{};
    io.write = budget_write;
    io.close = budget_close;
    FILE* f = fopencookie(new Budget{budget}, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const std::string& path, bool link) {
    struct stat st;
    int rc = link ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
    return rc == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

bool wait_for_file(const std::string& path) {
    struct stat st;
    for (int i = 0; i < 6000; ++i) {
        // lstat does not follow links, so a dangling symlink counts as there.
        if (lstat(path.c_str(), &st) == 0) return true;
        usleep(10000);
    }
    return false;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // Stepping on by one, not by the needle's length, finds "aa" twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace ozu_test
