// Helpers of the reader tests: streams over bytes, buffers, calls of the
// driver on a file in a scratch folder, cancellation requests.
#ifndef OZU_READER_TEST_UTIL_H
#define OZU_READER_TEST_UTIL_H

#include "BitmapBuffer.h"
#include "OutputStuff.h"
#include "bmp_builder.h"
#include "bmp_codec.h"
#include "test_support.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ozu_test {

// A read-only stream over a copy of the bytes.
class ByteStream {
public:
    explicit ByteStream(const std::string& data);
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    FILE* get() const { return m_f; }

private:
    std::string m_data;
    FILE* m_f;
};

std::unique_ptr<BitmapBuffer> make_buffer(unsigned width, unsigned height, ImageFormat format);
// The stored bytes of one buffer row.
std::string row_bytes(const BitmapBuffer& buffer, unsigned row);

// n bytes of a fixed pseudo-random sequence for `seed`.
std::string random_bytes(std::size_t n, unsigned seed);
// All rows, top first.
std::string all_bytes(const BitmapBuffer& buffer);

struct ReadResult {
    int code = 0;
    std::string path;                     // the file read
    std::string errors;                   // what went to stderr
    std::unique_ptr<BitmapBuffer> image;  // whatever the driver handed over
};

// Writes the file into a scratch folder and reads it with read_BMP_file.
ReadResult read_bmp_bytes(const std::string& file, progress_callback* callback = nullptr);
ReadResult read_bmp_path(const std::string& path, progress_callback* callback = nullptr);

// Works in a scratch folder of its own while it lives (WorkInTempDir), so
// its cancellation semaphore (keyed by the folder and the process) is
// nobody else's.
class CancelScope {
public:
    // Raises a cancellation request for this process.
    void request();
    // Whether a request is still pending (without clearing it).
    bool pending();

private:
    WorkInTempDir m_work;
};

}  // namespace ozu_test

#endif
