// Streams and folders as tests look at them: the bytes a stream holds, a
// stream that fails on demand, the names in a folder, a path's mode bits,
// waiting for a file to appear, and counting a text's occurrences in output.
#ifndef OZU_FILE_HELPERS_H
#define OZU_FILE_HELPERS_H

#include <cstdio>
#include <string>
#include <vector>

namespace ozu_test {

// Everything written to a seekable stream so far (it is flushed and
// rewound); empty when it cannot be read back.
std::string stream_bytes(FILE* f);

// A stream that accepts `budget` bytes and fails every write after them;
// unbuffered, so each fwrite reaches it at once.
FILE* failing_stream(std::size_t budget);

// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> folder_entries(const std::string& folder);

// Mode bits (07777) of a path, not following a symlink when `link` is set;
// 0xFFFFFFFF when there is nothing there.
unsigned mode_of(const std::string& path, bool link = false);

// Waits (at most about 60 s, so a fault fails rather than hangs) until the
// file exists; whether it does.
bool wait_for_file(const std::string& path);

// Occurrences of `needle` in `text`, overlapping ones included.
int count_of(const std::string& text, const std::string& needle);

}  // namespace ozu_test

#endif
