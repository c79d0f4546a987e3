// A host buffer whose Lock runs out: linked into a test program, it takes
// the place of BitmapBuffer::Lock for the code of that program (the image
// library's own stays in place for the library), and hands each call on to
// the library's until told to fail. A host may answer any Lock with null
// (no memory left), and the plug-in must stay right when it does.
#ifndef OZU_TEST_FAILING_LOCK_H
#define OZU_TEST_FAILING_LOCK_H

namespace ozu_test {

// While it lives, the first `good` locks go through and every later one
// fails; counted over all threads.
class FailingLocks {
public:
    explicit FailingLocks(unsigned good);
    ~FailingLocks();
    FailingLocks(const FailingLocks&) = delete;
    FailingLocks& operator=(const FailingLocks&) = delete;
    // Locks asked for since it was made, the failed ones included.
    static unsigned asked();
};

}  // namespace ozu_test

#endif
