// The file a write goes to. A regular file (new, or replaced, also through a
// symlink) is written as a file without a name in its own folder where the
// file system has them, else under a temporary name there, readable by its
// owner alone; it is put in place with its final mode only once all of it
// has been written, so a failed or cancelled write never harms what was at
// the path and nobody sees a half-written file. A device, FIFO
// or socket is written directly and never renamed over or removed; its
// writes wait for a reader within reach of cancellation (waiting_stream.h).
// A path that stands for a descriptor of this process naming a regular
// file (/dev/stdout of `host >> log`, /dev/fd/N) is written at that
// descriptor, at its offset and with its O_APPEND, as the descriptor's own
// writes would be, and never replaces the file behind it.
//
// The named temporary files of the writes under way are removed when the
// process ends through exit() (a script's os.exit in a CallBack, for one). A
// process that is killed leaves a named temporary file behind; a file
// without a name goes with it.
#ifndef OZU_WRITE_TARGET_H
#define OZU_WRITE_TARGET_H

#include "target_path.h"

#include <cstdio>

struct progress_callback;
#include <memory>
#include <string>

#include <sys/types.h>

namespace ozu {

// Stream buffer of a write: large enough that a row seldom costs a system
// call of its own.
const std::size_t kWriteBufferSize = 256 * 1024;

class WriteTarget {
public:
    WriteTarget() = default;
    ~WriteTarget() { abandon(); }
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;

    // Prepares the stream for `path`. False, with errno set and nothing at
    // the path touched, when it cannot be written: a folder, a missing
    // folder, a file or folder we may not write, a socket, a FIFO nobody
    // reads, a link planted by someone else in a sticky shared folder.
    // A descriptor open for reading only is refused (EBADF). `callback`,
    // when given, is polled while a write waits for a pipe's reader.
    bool open(const char* path, progress_callback* callback = nullptr);
    FILE* stream() const { return m_stream; }
    // Reserves room for `bytes` in the file the stream writes (see
    // space_reserve.h); false, with errno set, when there is none.
    bool reserve(unsigned long long bytes) const;
    // Flushes and closes the stream and puts the file at the path. False,
    // with errno set, when any of that failed or any earlier write of the
    // stream had failed; the path then holds what it held before.
    bool commit();
    // After a failed commit: the bytes were all written, but the file could
    // not be given its name or mode (the rename was refused: EPERM in a
    // sticky folder, EBUSY on a mount point); errno told why.
    bool placing_failed() const { return m_placing_failed; }
    // Closes the stream and removes the temporary file; a direct target is
    // only closed.
    void abandon();
    // Works out the mode a new file takes (the folder's default ACL, else
    // the umask), if not done yet; commit does it otherwise. The temporary
    // file keeps its private mode until then.
    void settle_mode();

private:
    static const std::size_t kTempNameSize = 64;

    static Fd open_in_place(const TargetPath& target);
    static Fd open_descriptor(const TargetPath& target);
    Fd open_temporary(TargetPath* target);
    bool attach_stream(Fd file);
    int finish_stream();
    int name_file();
    void remove_temporary();
    // Not a direct target: the file is renamed into place once complete.
    bool replaces() const { return m_anonymous || m_temp[0] != '\0'; }
    void list_pending();
    void unlist_pending();
    struct ExitHook;
    static void remove_pending_at_exit();

    FILE* m_stream = nullptr;
    Fd m_folder;                      // of the temporary file and its final name
    std::string m_final;              // the name the temporary file takes
    char m_temp[kTempNameSize] = {};  // empty for a direct target and a file without a name yet
    bool m_anonymous = false;         // a file without a name, given m_temp once complete
    bool m_new = false;               // nothing was at the path when the write began
    bool m_set_mode = false;          // the file takes m_mode at the end
    mode_t m_mode = 0;                // the file's mode once complete
    bool m_mode_known = false;        // m_mode is worked out
    std::unique_ptr<char[]> m_buffer;
    bool m_placing_failed = false;
    // The writes under way with a temporary file, for the exit hook.
    WriteTarget* m_prev = nullptr;
    WriteTarget* m_next = nullptr;
    bool m_listed = false;
};

}  // namespace ozu

#endif
