// A file without a name (O_TMPFILE) in the destination's folder, named only
// once it is complete. The system gives it its mode as it gives any new
// file there (the umask, or the folder's default ACL, whole), and a write
// that fails or a process that dies leaves nothing behind.
#ifndef OZU_ANONYMOUS_FILE_H
#define OZU_ANONYMOUS_FILE_H

#include "target_path.h"

#include <cstddef>

#include <sys/types.h>

namespace ozu {

// A file without a name in `folder`, created with `mode` (less the umask or
// as the default ACL says). -1 where the file system has no such files or a
// name could not be given to it later (no /proc and no privilege): the
// caller then makes a named temporary file, whose errors are the ones to
// report.
Fd open_anonymous(int folder, mode_t mode);

// Gives the anonymous file `fd` a fresh temporary name in `folder`, written
// to `name`. False with errno set.
bool name_anonymous(int fd, int folder, char* name, std::size_t size);

// Gives the anonymous file `fd` the name `name` in `folder`, which must
// not exist (EEXIST otherwise). False with errno set.
bool link_anonymous(int fd, int folder, const char* name);

// A fresh temporary name of this process for a file in the destination's folder.
void make_temp_name(char* name, std::size_t size);

}  // namespace ozu

#endif
