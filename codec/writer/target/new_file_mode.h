// The permissions a new file of the writer gets once it is complete.
#ifndef OZU_NEW_FILE_MODE_H
#define OZU_NEW_FILE_MODE_H

#include <sys/types.h>

namespace ozu {

// What a plain fopen(path, "wb") would give a new file in `folder`: 0666
// less the umask, or, where the folder has a default ACL, what that ACL
// grants (the system then ignores the umask).
mode_t new_file_mode(int folder);

}  // namespace ozu

#endif
