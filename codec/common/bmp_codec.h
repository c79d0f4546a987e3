// The BMP codec: reader and writer.
#ifndef OZU_BMP_CODEC_H
#define OZU_BMP_CODEC_H

#include "BitmapBuffer.h"
#include "report.h"

#include <cstdint>
#include <cstdio>

// Format constants of the BMP file.
const unsigned kFileHeaderSize = 14;
const unsigned kInfoHeaderSize = 40;
const unsigned kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54
const unsigned kPaletteEntrySize = 4;
const unsigned kMaskBytes = 12;
const int kCompressionNone = 0;
const int kCompressionRLE8 = 1;
const int kCompressionRLE4 = 2;
const int kCompressionBitfields = 3;
// Compression values of Windows headers beyond the first four.
const uint32_t kCompressionJPEG = 4;
const uint32_t kCompressionPNG = 5;
const uint32_t kCompressionAlphaBitfields = 6;
// The same values under an OS/2 2.x header.
const uint32_t kCompressionHuffman1D = 3;
const uint32_t kCompressionRLE24 = 4;
const unsigned kMinSide = 1;
const unsigned kMaxSide = 40000;
const unsigned long long kMaxPixels = 400000000ull;

// Process-wide: the byte order of this machine, set at load.
extern int host_bigendian;

// Whether the file starts with headers the reader knows (bmp_header.h).
bool is_BMP_file(char* path);

// Reader.
int read_BMP_file(char* path, BitmapBuffer** buffer, progress_callback* callback);
bool read_data(FILE* f, BitmapBuffer* buffer, int bits, progress_callback* callback, bool top_down);
bool Convert1BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count);
bool Convert2BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count, bool grey);
bool Convert4BitTo8Bits(unsigned char*& rows, unsigned& stride, unsigned width, unsigned count, bool grey);
bool read_RGB_data(FILE* f, BitmapBuffer* buffer, unsigned long red_mask, unsigned long green_mask,
                   unsigned long blue_mask, int bits, progress_callback* callback, bool top_down);
int Bitfield2RGB(unsigned char* src, unsigned long red_mask, unsigned long green_mask, unsigned long blue_mask,
                 int bits, unsigned stride, unsigned width, unsigned count, unsigned char* dst);
bool read_data_RLE8(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down);
bool read_data_RLE4(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down);
bool read_data_RLE24(FILE* f, BitmapBuffer* buffer, progress_callback* callback, bool top_down);

// Writer.
int write_BMP_file(char* path, BitmapBuffer* image, progress_callback* callback);
void write_header(FILE* f, unsigned width, unsigned height, unsigned row_bytes, int resolution, int bpp, int colors);
bool write_palette(FILE* f, const ozu_palette& palette);
int write_1BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback);
int write_RGB_data(FILE* f, BitmapBuffer* image, progress_callback* callback);
int write_8BIT_data(FILE* f, BitmapBuffer* image, progress_callback* callback);

#endif
