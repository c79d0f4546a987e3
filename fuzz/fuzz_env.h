// What every fuzz target shares: a private scratch folder for the process,
// the message keys reported during one call, and a check that a call left no
// file descriptor open.
#ifndef OZU_FUZZ_ENV_H
#define OZU_FUZZ_ENV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozu_fuzz {

// The folder, made on first use and removed at exit.
const std::string& scratch_dir();
// Writes the bytes to a file in the scratch folder and returns its path.
std::string write_scratch_file(const std::string& name, const uint8_t* data, std::size_t size);
// Removes every entry of the scratch folder.
void clear_scratch_dir();
// Names of the entries of the scratch folder, sorted.
std::vector<std::string> scratch_entries();

// The lowest free descriptor number: equal before and after a call when the
// call closed everything it opened.
int lowest_free_fd();

// Message keys ("##...##" and the plain texts) reported through ozuError since
// the last clear, in order.
void clear_reported_keys();
std::vector<std::string> reported_keys();
bool was_reported(const std::string& key);

}  // namespace ozu_fuzz

#endif
