// Test seam of the write target: the named temporary file, used where the
// system cannot make a file without a name, can be asked for everywhere.
#ifndef OZU_TEMP_FILE_SEAM_H
#define OZU_TEMP_FILE_SEAM_H

namespace ozu {

// While set, writes make a named temporary file as if the file system had
// no O_TMPFILE.
void use_named_temp_files(bool named);

}  // namespace ozu

#endif
