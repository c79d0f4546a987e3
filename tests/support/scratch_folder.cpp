/*
 * Makes a folder with mkdtemp and deletes its tree on destruction; WorkInTempDir also moves the
 * whole process into one. Members are destroyed after the destructor's body, so the old folder is
 * current again before the scratch folder goes.
 */
#include "scratch_folder.h"

#include "test_support.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ozu_test {

TempDir::TempDir() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/ozu-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must be writable again to be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows symlinks, so a link to a folder outside the tree is skipped.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(m_path.c_str(), 0700);
    std::filesystem::remove_all(m_path, ec);
}

WorkInTempDir::WorkInTempDir() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
    m_saved_cwd = cwd;
    if (chdir(m_dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

WorkInTempDir::~WorkInTempDir() {
    // This comes before the chdir back because the semaphore's key depends on the current folder.
    remove_cancel_semaphore();
    if (chdir(m_saved_cwd.c_str()) != 0) std::perror("chdir back");
}

}  // namespace ozu_test
