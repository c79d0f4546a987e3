#include "failing_lock.h"

#include "BitmapBuffer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

const long kNoLimit = -1;
std::atomic<long> g_good_left{kNoLimit};
std::atomic<unsigned> g_asked{0};

// The image library's own Lock: a member function is called with the object
// as its first argument.
typedef unsigned char* (*LockFunction)(BitmapBuffer*, unsigned, unsigned);

LockFunction library_lock() {
    static const LockFunction lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "_ZN12BitmapBuffer4LockEjj"));
    if (lock == nullptr) std::abort();  // no image library behind us: nothing a test could mean
    return lock;
}

// True when this lock may go through.
bool take_good_lock() {
    long left = g_good_left.load();
    while (left != kNoLimit) {
        if (left == 0) return false;
        if (g_good_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

}  // namespace

unsigned char* BitmapBuffer::Lock(unsigned row, unsigned count) {
    g_asked.fetch_add(1);
    if (!take_good_lock()) return nullptr;
    return library_lock()(this, row, count);
}

namespace ozu_test {

FailingLocks::FailingLocks(unsigned good) {
    g_asked = 0;
    g_good_left = static_cast<long>(good);
}

FailingLocks::~FailingLocks() { g_good_left = kNoLimit; }

unsigned FailingLocks::asked() { return g_asked.load(); }

}  // namespace ozu_test
