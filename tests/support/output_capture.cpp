/*
 * Swaps a descriptor for a memfd with dup2 and reads that file back with pread, which leaves the
 * offset the writers share alone. Buffers are flushed before each switch and each read, so that
 * text lands on the side it was written for.
 */
#include "output_capture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace ozu_test {

namespace {

void flush_all() {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
}

}  // namespace

int capture_file(const char* name) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    return fd;
}

std::string captured_text(int fd) {
    std::string text;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

OutputCapture::OutputCapture(int fd) : m_fd(fd), m_saved_fd(-1), m_capture(capture_file("ozu-capture")) {
    flush_all();
    m_saved_fd = dup(fd);
    if (m_saved_fd < 0 || dup2(m_capture, fd) < 0) {
        ::close(m_capture);
        // No destructor runs when a constructor throws, so both descriptors are closed here.
        if (m_saved_fd >= 0) ::close(m_saved_fd);
        throw std::runtime_error("cannot redirect descriptor " + std::to_string(fd));
    }
}

OutputCapture::~OutputCapture() {
    flush_all();
    // Closing the copy must wait until it is back in place.
    dup2(m_saved_fd, m_fd);
    ::close(m_saved_fd);
    ::close(m_capture);
}

std::string OutputCapture::text() {
    flush_all();
    return captured_text(m_capture);
}

}  // namespace ozu_test
