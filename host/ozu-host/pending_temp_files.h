// The temporary files of this process's writes under way. The plug-in
// writes a file under a temporary name beside its destination
// (".ozu-PID-HEX.tmp") and renames it only once it is whole; it removes it
// itself when the write fails or is cancelled, or when the process ends
// through exit(). A signal that must end the process during a write removes
// it from here, in the handler, before the process ends.
#ifndef OZU_HOST_PENDING_TEMP_FILES_H
#define OZU_HOST_PENDING_TEMP_FILES_H

namespace ozu_host {

// Notes the folder that a write to `path` puts its temporary file in (links
// followed, as the plug-in does). Returns a slot for forget_destination, or
// -1 when the folder cannot be opened or too many writes are nested.
int watch_destination(const char* path);
void forget_destination(int slot);

// Removes this process's temporary files from every watched folder. Safe in
// a signal handler: system calls only.
void remove_pending_temp_files();

}  // namespace ozu_host

#endif
