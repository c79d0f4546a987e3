#include "new_file_mode.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace ozu {

namespace {

const mode_t kCreateMode = 0666;

// Entries of the system's ACL attribute: a 4-byte version, then 8 bytes
// each (tag, permissions, id), little-endian.
const char kDefaultAclName[] = "system.posix_acl_default";
const std::size_t kAclHeaderSize = 4;
const std::size_t kAclEntrySize = 8;
const unsigned kTagUserObj = 0x01;
const unsigned kTagGroupObj = 0x04;
const unsigned kTagMask = 0x10;
const unsigned kTagOther = 0x20;

// Read without changing it: umask() itself would set it for every thread.
mode_t current_umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    mode_t mask = umask(022);  // no /proc: the brief change is the only way to ask
    umask(mask);
    return mask;
}

// The mode a create with 0666 gets under the folder's default ACL: owner,
// mask (or owning group when there is none) and other, each limited to
// read and write.
bool default_acl_mode(int folder, mode_t* mode) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", folder);
    ssize_t size = getxattr(proc, kDefaultAclName, nullptr, 0);
    if (size < static_cast<ssize_t>(kAclHeaderSize)) return false;
    std::vector<unsigned char> acl(static_cast<std::size_t>(size));
    size = getxattr(proc, kDefaultAclName, acl.data(), acl.size());
    if (size < static_cast<ssize_t>(kAclHeaderSize)) return false;
    unsigned owner = 0, group = 0, mask = 0, other = 0;
    bool has_mask = false;
    for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= static_cast<std::size_t>(size); at += kAclEntrySize) {
        unsigned tag = acl[at] | acl[at + 1] << 8;
        unsigned perm = (acl[at + 2] | acl[at + 3] << 8) & 07;
        if (tag == kTagUserObj) owner = perm;
        if (tag == kTagGroupObj) group = perm;
        if (tag == kTagOther) other = perm;
        if (tag == kTagMask) {
            mask = perm;
            has_mask = true;
        }
    }
    unsigned group_class = has_mask ? mask : group;
    *mode = static_cast<mode_t>((owner << 6 | group_class << 3 | other) & kCreateMode);
    return true;
}

}  // namespace

mode_t new_file_mode(int folder) {
    mode_t mode;
    if (default_acl_mode(folder, &mode)) return mode;
    return kCreateMode & ~current_umask();
}

}  // namespace ozu
