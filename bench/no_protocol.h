// Our reader and writer built once more with every status line and poll left
// out (OZU_BENCH_NO_PROTOCOL, given to the benchmark's own copy of the codec
// only), so that the protocol's cost is timed inside real calls: the same
// call with the same progress record, minus its lines and polls.
#ifndef OZU_BENCH_NO_PROTOCOL_H
#define OZU_BENCH_NO_PROTOCOL_H

class BitmapBuffer;
struct progress_callback;

extern "C" {
// read_BMP_file and write_BMP_file of that copy.
__attribute__((visibility("default"))) int ozu_bench_quiet_read(char* path, BitmapBuffer** buffer,
                                                                progress_callback* callback);
__attribute__((visibility("default"))) int ozu_bench_quiet_write(char* path, BitmapBuffer* image,
                                                                 progress_callback* callback);
}

#endif
