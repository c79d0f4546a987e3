// Owned stdio streams for the codec, closed on every exit.
#ifndef OZU_FILE_HANDLE_H
#define OZU_FILE_HANDLE_H

#include <cstdint>
#include <cstdio>

struct progress_callback;

namespace ozu {

class File {
public:
    File() : m_f(nullptr) {}
    explicit File(FILE* f) : m_f(f) {}
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FILE* get() const { return m_f; }
    explicit operator bool() const { return m_f != nullptr; }
    // Closes now; false when the stream reported an error on closing.
    bool close() {
        if (m_f == nullptr) return true;
        int rc = fclose(m_f);
        m_f = nullptr;
        return rc == 0;
    }

private:
    FILE* m_f;
};

// Opens a file for binary reading. The open never waits; pipes, FIFOs and
// character devices are read as sequential streams (sequential_source.h),
// whose reads wait for their writer within reach of `callback`'s polls (a
// FIFO nobody has opened for writing yet is waited for, as cat waits for
// it). A socket fails like
// any unopenable file, with errno set; a directory opens and then fails on
// its first read. `size` receives the file's size, taken when it was
// opened: UINT64_MAX for a sequential stream (its end shows when a read
// comes up short), 0 when it cannot be told.
FILE* open_for_reading(const char* path, uint64_t* size, progress_callback* callback = nullptr);

// Puts the stream at `at` from the start of the file; false when it cannot
// be. A stream already there is left as it is: glibc's seek costs a system
// call even inside its buffer.
bool seek_to(FILE* f, uint64_t at);

}  // namespace ozu

#endif
