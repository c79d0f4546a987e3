// Result codes and message keys shared by the reader, the writer and the script functions.
// A call's code tells the script what happened; its key names the log message.
#ifndef OZU_STATUS_H
#define OZU_STATUS_H

namespace ozu {

// Codes returned by read_BMP_file and write_BMP_file.
const int kResultOk = 0;
const int kResultCancelled = 1;
const int kResultFailed = -1;
// The file could not be opened or created; a read also answers it when the
// file's bit-field masks are cut short.
const int kResultNoFile = -3;

// Message keys, as the host's message catalogue names them (the typo in the
// argument key is the catalogue's own and must stay).
const char kKeyOpenFile[] = "##err_open_file##";
const char kKeyReadFile[] = "##err_read_file##";
const char kKeyWriteFile[] = "##err_write_file##";
const char kKeyUnsupportedFile[] = "##err_unsupported_bmp_file##";
const char kKeyUnsupportedFormat[] = "##err_unsupported_image_format##";
const char kKeyTooLarge[] = "##err_image_too_large##";
const char kKeyTooSmall[] = "##err_image_too_small##";
const char kKeyNotLBitmap[] = "##err_argumrnt_not_LBitmap##";
// Plain text, as "String too long": no catalogue key fits.
const char kKeyNestedTooDeeply[] = "Calls nested too deeply";

}  // namespace ozu

#endif
