// Process-wide codec objects. Defined together so they are constructed at
// load in a fixed order (mutex, row queue, byte-order flag) and destroyed in
// the reverse one.
#include "ByteOrder.h"
#include "bmp_codec.h"

boost::mutex m_mutexImage;
std::queue<const unsigned char*> g_processing_strings;
int host_bigendian = IsBigEndian() ? 1 : 0;
std::atomic<bool> finished(false);
std::atomic<bool> canceled(false);
std::atomic<bool> failed(false);
