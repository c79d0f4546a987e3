// Reader: not yet written.
#include "bmp_codec.h"
