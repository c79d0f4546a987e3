// ozu::strlcpy and ozu::strlcat: the BSD semantics, cut results included.
#include "OutputStuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fills the buffers before each call, so a byte that still holds it was not written; no source
// string here contains it.
const char kGuard = '#';

struct CopyCase {
    const char* src;
    unsigned long size;
    const char* expected;  // null: nothing may be written
};

// The return value is the source length even when the copy is cut: "abc" with size 3 leaves "ab"
// and returns 3. A result not below the size therefore means a cut.
TEST(StrlcpyTest, CopiesAtMostSizeMinusOneAndReturnsSourceLength) {
    const CopyCase cases[] = {
        {"abc", 0, nullptr}, {"abc", 1, ""},     {"abc", 2, "a"}, {"abc", 3, "ab"},
        {"abc", 4, "abc"},   {"abc", 10, "abc"}, {"", 1, ""},     {"", 0, nullptr},
    };
    for (const CopyCase& c : cases) {
        char dst[16];
        std::memset(dst, kGuard, sizeof dst);
        unsigned long rc = ozu::strlcpy(dst, c.src, c.size);
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        EXPECT_EQ(rc, std::strlen(c.src));
        if (c.expected == nullptr) {
            EXPECT_EQ(dst[0], kGuard);
        } else {
            EXPECT_STREQ(dst, c.expected);
            // For "abc" with size 10 this is dst[4], which also shows that the rest of the size is
            // not padded with zeros.
            EXPECT_EQ(dst[std::strlen(c.expected) + 1], kGuard) << "wrote past the terminator";
        }
    }
}

struct CatCase {
    const char* dst;
    const char* src;
    unsigned long size;
    const char* expected;
    unsigned long result;
};

// The size counts the whole buffer, text already there and terminator included. "abc" + "de" with
// size 5 has room for one more character, giving "abcd", but still returns 3 + 2 = 5.
TEST(StrlcatTest, AppendsWhileRoomIsLeftAndReturnsFullLength) {
    const CatCase cases[] = {
        {"abc", "de", 5, "abcd", 5},    {"abc", "de", 6, "abcde", 5}, {"abc", "de", 4, "abc", 5},
        {"abc", "de", 100, "abcde", 5}, {"", "xyz", 2, "x", 3},       {"abc", "", 4, "abc", 3},
    };
    for (const CatCase& c : cases) {
        char dst[16];
        std::memset(dst, kGuard, sizeof dst);
        std::strcpy(dst, c.dst);
        SCOPED_TRACE(std::string(c.dst) + "+" + c.src + " size " + std::to_string(c.size));
        EXPECT_EQ(ozu::strlcat(dst, c.src, c.size), c.result);
        EXPECT_STREQ(dst, c.expected);
    }
}

// Without a terminator in the first size bytes, the size itself stands in for the length of dst: 4
// + 2 = 6, and 0 + 2 = 2 for size 0.
TEST(StrlcatTest, NoTerminatorWithinSizeWritesNothing) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(ozu::strlcat(dst, "de", 4), 4u + 2u);
    // Compared by length, since dst holds no terminator for a C string comparison to stop at.
    EXPECT_EQ(std::string(dst, sizeof dst), std::string(8, 'x'));
    EXPECT_EQ(ozu::strlcat(dst, "de", 0), 0u + 2u);
}

}  // namespace
