// The temporary files of this process's writes under way. The plug-in
// writes a file under a temporary name beside its destination
// (".ozu-PID-HEX.tmp", where the system has no files without a name) and
// renames it only once it is whole; it removes it itself when the write
// fails or is cancelled, or when the process ends through exit(). A signal
// that must end the process during a write removes it from here, in the
// handler, before the process ends: each one is found by its descriptor
// (/proc/self/fd gives its full path, whatever folder it is in and whether
// that folder may be listed), and in the watched folders for the moment
// between its close and its rename, or a system without /proc.
#ifndef OZU_HOST_PENDING_TEMP_FILES_H
#define OZU_HOST_PENDING_TEMP_FILES_H

namespace ozu_host {

// Notes a write to `path` and the folder it puts its temporary file in
// (links followed, as the plug-in does, a dangling one too). Returns the
// value to hand to forget_destination.
int watch_destination(const char* path);
void forget_destination(int slot);

// Removes this process's temporary files from every watched folder. Safe in
// a signal handler: system calls only.
void remove_pending_temp_files();

}  // namespace ozu_host

#endif
