// Capturing what this process writes to one of its descriptors (standard
// output or standard error), and the in-memory files that programs a test
// runs write their output into.
#ifndef OZU_OUTPUT_CAPTURE_H
#define OZU_OUTPUT_CAPTURE_H

#include <string>

namespace ozu_test {

// An anonymous in-memory file (memfd, close-on-exec); throws when none can
// be made.
int capture_file(const char* name);
// Everything written to such a file so far, wherever its offset stands.
std::string captured_text(int fd);

// Sends descriptor `fd` (and the stdio and iostream objects on it) into a
// capture file while it lives, then puts the descriptor back.
class OutputCapture {
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Everything written so far.
    std::string text();

private:
    int m_fd;
    int m_saved_fd;
    int m_capture;
};

// The two a test captures.
class StdoutCapture : public OutputCapture {
public:
    StdoutCapture() : OutputCapture(1) {}
};

class StderrCapture : public OutputCapture {
public:
    StderrCapture() : OutputCapture(2) {}
};

}  // namespace ozu_test

#endif
