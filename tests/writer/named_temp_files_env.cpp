// Linked into a writer test to run it a second time with named temporary
// files (as on a file system without O_TMPFILE): the second run is
// discovered with OZU_TEST_NAMED_TEMP_FILES=1 in its environment.
#include "temp_file_seam.h"

#include <cstdlib>

namespace {

const bool g_named = [] {
    const bool named = std::getenv("OZU_TEST_NAMED_TEMP_FILES") != nullptr;
    ozu::use_named_temp_files(named);
    return named;
}();

}  // namespace

namespace writer_test {
bool named_temp_files() { return g_named; }
}  // namespace writer_test
