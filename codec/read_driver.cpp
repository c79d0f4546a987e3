// Reader: not yet written.
#include "bmp_codec.h"
int read_BMP_file(char*, BitmapBuffer**, progress_callback*) { return -1; }
