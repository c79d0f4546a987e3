// Image model of the host's image-buffer library: colours, palettes, pixel
// formats and the row-locked image buffer, plus the host's interpreter lock.
#ifndef OZU_BITMAPBUFFER_H
#define OZU_BITMAPBUFFER_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define OZU_IMAGE_API __attribute__((visibility("default")))
#else
#define OZU_IMAGE_API
#endif

struct rgb_color {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    rgb_color() : r(0), g(0), b(0) {}
    rgb_color(unsigned char red, unsigned char green, unsigned char blue) : r(red), g(green), b(blue) {}
};

struct ozu_palette {
    static const unsigned kMaxEntries = 256;

    uint32_t count;
    rgb_color entries[kMaxEntries];

    ozu_palette() : count(0) {}
    unsigned long size() const { return count; }
    const rgb_color& operator[](unsigned long i) const { return entries[i]; }
    // A full palette ignores further entries: it never holds more than 256.
    void push_back(const rgb_color& c) {
        if (count < kMaxEntries) entries[count++] = c;
    }
};

enum ImageFormat {
    IF_Format0 = 0,
    IF_Format1 = 1,
    IF_Format2 = 2,
    IF_RGB = 3,  // three bytes a pixel: red, green, blue
    IF_Format4 = 4,
    IF_Gray = 5,  // one byte a pixel: grey level
    IF_Mono = 6,  // one bit a pixel, most significant bit first
    IF_Format7 = 7,
    IF_Indexed = 8,  // one byte a pixel: index into the palette
    IF_Format9 = 9,
    IF_Format10 = 10
};

// Bits per pixel of a format; 0 for formats the library does not know.
inline int ImageFormatBpp(ImageFormat f) {
    switch (f) {
    case 0:
    case 1:
    case 2:
    case 9: return 32;
    case 3:
    case 4: return 24;
    case 5:
    case 8: return 8;
    case 6: return 1;
    case 10: return 16;
    default: return 0;
    }
}

class BitmapBufferStorage;

class OZU_IMAGE_API BitmapBuffer {
public:
    // The stride is taken as given when it holds a row of the format, and
    // raised to the smallest row that does otherwise. The palette is copied;
    // numberOfColors (limited to 0..256) sets how many entries are kept, so
    // NumberOfColors() always equals Palette()->size(). Pixels start zeroed.
    // `flag` true makes a buffer that hands out a private copy for every
    // lock (as does every buffer when the environment variable
    // OZU_IMAGE_COPY_LOCKS is set to anything but "" or "0"); false lets a
    // lock of a row never written hand out the row itself (see Lock).
    // Throws std::bad_alloc when the pixels cannot be had.
    BitmapBuffer(unsigned width, unsigned height, unsigned stride, ImageFormat format, int resolution,
                 int numberOfColors, const ozu_palette* palette, bool flag);
    ~BitmapBuffer();
    BitmapBuffer(const BitmapBuffer&) = delete;
    BitmapBuffer& operator=(const BitmapBuffer&) = delete;

    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    unsigned Stride() const { return m_stride; }
    ImageFormat Format() const { return m_format; }
    int Resolution() const { return m_resolution; }
    int NumberOfColors() const { return static_cast<int>(m_palette.size()); }
    const ozu_palette* Palette() const { return &m_palette; }
    int Bpp() const { return ImageFormatBpp(m_format); }

    // Hands out `count` rows from `row` (row 0 is the top), valid until
    // unlocked. Returns null when the rows lie outside the image or no
    // memory is left. Any number of rows may be locked at once, and
    // unlocked from any thread. A single row that was never written and is
    // not locked is handed out itself, not copied (its bytes become the
    // image's row anyway when it is unlocked writable, and a read-only
    // Unlock clears it back to zero); every other lock gets a private copy.
    unsigned char* Lock(unsigned row, unsigned count);
    // Stores the locked rows into the image and ends the lock.
    void Unlock(unsigned char* row);
    // Ends a read-only lock: whatever was done to the rows is discarded.
    void Unlock(const unsigned char* row) const;
    // True when every lock gets a private copy (see the constructor).
    bool CopiesEveryLock() const;

    // Rows locked and not yet unlocked; for tests and leak checks.
    std::size_t LockedRows() const;
    // Direct access to the stored pixels, for the host's own script methods.
    unsigned char* Row(unsigned row);
    const unsigned char* Row(unsigned row) const;
    // Replaces the palette (and so NumberOfColors()).
    void SetPalette(const ozu_palette& palette);

private:
    unsigned m_width;
    unsigned m_height;
    unsigned m_stride;
    ImageFormat m_format;
    int m_resolution;
    ozu_palette m_palette;
    BitmapBufferStorage* m_storage;
};

// The host's global interpreter lock: recursive, process-wide. Whoever runs
// script code on the host's interpreter from another thread holds it.
extern "C" OZU_IMAGE_API int lock_for_Lua();
extern "C" OZU_IMAGE_API int lock_for_Lua_release();

#endif
