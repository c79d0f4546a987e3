// Scratch folders: every file a test makes goes into one of its own, which
// goes with all it holds when the test is done.
#ifndef OZU_SCRATCH_FOLDER_H
#define OZU_SCRATCH_FOLDER_H

#include <string>

namespace ozu_test {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Makes a fresh TempDir the current folder while it lives. The plug-in's
// cancellation key is made from "." and the process id, so this gives the
// test a semaphore set no other process shares; the set is removed and the
// old folder made current again at the end.
class WorkInTempDir {
public:
    WorkInTempDir();
    ~WorkInTempDir();
    WorkInTempDir(const WorkInTempDir&) = delete;
    WorkInTempDir& operator=(const WorkInTempDir&) = delete;
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::string m_saved_cwd;
};

}  // namespace ozu_test

#endif
