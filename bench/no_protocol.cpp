// The one way into the benchmark's copy of the codec: everything else in
// its library stays hidden, so it lives beside the product's codec linked
// into ozu-bench without a clash.
#include "no_protocol.h"

#include "bmp_codec.h"

int ozu_bench_quiet_read(char* path, BitmapBuffer** buffer, progress_callback* callback) {
    return read_BMP_file(path, buffer, callback);
}

int ozu_bench_quiet_write(char* path, BitmapBuffer* image, progress_callback* callback) {
    return write_BMP_file(path, image, callback);
}
