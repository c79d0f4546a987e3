// Writer: not yet written.
#include "bmp_codec.h"
int write_BMP_file(char*, BitmapBuffer*, progress_callback*) { return -1; }
