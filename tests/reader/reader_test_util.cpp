/*
 * Puts test input where the readers can take it and gives their output back as plain strings.
 * Bytes become either a FILE* in memory for a single decoder or a file on disk for the whole
 * driver, whose code, stderr text and image come back together in one result. Buffer rows are
 * copied out as strings, so tests compare images with ordinary equality.
 */
#include "reader_test_util.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace ozu_test {

ByteStream::ByteStream(const std::string& data) : m_data(data.empty() ? std::string(1, '\0') : data) {
    // fmemopen needs at least one byte; an empty stream is one that is at its end.
    m_f = fmemopen(&m_data[0], m_data.size(), "rb");
    // Throwing here skips the destructor, so fclose is not reached with a null stream.
    if (m_f == nullptr) throw std::runtime_error("fmemopen failed");
    if (data.empty()) std::fgetc(m_f);
}

ByteStream::~ByteStream() { std::fclose(m_f); }

std::unique_ptr<BitmapBuffer> make_buffer(unsigned width, unsigned height, ImageFormat format) {
    // Rows carry no alignment padding, so a row string holds exactly the pixel bytes.
    unsigned stride = format == IF_RGB ? 3 * width : width;
    return std::unique_ptr<BitmapBuffer>(new BitmapBuffer(width, height, stride, format, 72, 0, nullptr, false));
}

std::string row_bytes(const BitmapBuffer& buffer, unsigned row) {
    const unsigned char* p = buffer.Row(row);
    return std::string(reinterpret_cast<const char*>(p), buffer.Stride());
}

std::string all_bytes(const BitmapBuffer& buffer) {
    std::string out;
    for (unsigned r = 0; r < buffer.Height(); ++r) out += row_bytes(buffer, r);
    return out;
}

ReadResult read_bmp_path(const std::string& path, progress_callback* callback) {
    ReadResult result;
    result.path = path;
    BitmapBuffer* image = nullptr;
    {
        // The text must be taken while the capture still lives, hence the inner block.
        StderrCapture err;
        result.code = read_BMP_file(const_cast<char*>(path.c_str()), &image, callback);
        result.errors = err.text();
    }
    result.image.reset(image);
    return result;
}

ReadResult read_bmp_bytes(const std::string& file, progress_callback* callback) {
    TempDir dir;
    std::string path = dir.file("image.bmp");
    write_file(path, file);
    return read_bmp_path(path, callback);
}

void CancelScope::request() { ozu_test::set_cancel_request(true); }

bool CancelScope::pending() { return ozu_test::cancel_semaphore_value() > 0; }

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(gen() & 0xFF);
    return s;
}

}  // namespace ozu_test
