// Byte-order probe, swaps and the little-endian field routines.
#include "ByteOrder.h"
#include "bmp_codec.h"
#include "field_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A read-only stream over the bytes (closed by the caller).
FILE* stream_of(const std::string& bytes) {
    FILE* f = tmpfile();
    if (f == nullptr) return nullptr;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    // Besides going back to the first byte, this is the repositioning C requires between writing
    // to an update stream and reading from it.
    rewind(f);
    return f;
}

// Takes the current position as the length, so it must be called right after the last write, while
// the stream still stands at its end. A short read returns an empty string, which then fails the
// caller's comparison.
std::string contents(FILE* f) {
    fflush(f);
    long end = ftell(f);
    rewind(f);
    std::string out(static_cast<std::size_t>(end), '\0');
    if (end > 0 && fread(&out[0], 1, out.size(), f) != out.size()) out.clear();
    return out;
}

// The expected values in the field tests below rest on this: they assume a little-endian host with
// the flag clear.
TEST(ByteOrderTest, HostIsLittleEndianHere) {
    EXPECT_FALSE(IsBigEndian());
    EXPECT_EQ(host_bigendian, 0);
}

TEST(ByteOrderTest, SwapsReverseBytesAndUndoThemselves) {
    EXPECT_EQ(_Swap16(0x1234), 0x3412);
    EXPECT_EQ(_Swap16(0x00FF), 0xFF00);
    EXPECT_EQ(_Swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(_Swap32(0x000000FFu), 0xFF000000u);
    EXPECT_EQ(_Swap32(0x80000001u), 0x01000080u);
    for (unsigned v : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu, 0x00ABCD00u}) EXPECT_EQ(_Swap32(_Swap32(v)), v);
    for (unsigned short v : {0, 1, 0xBEEF, 0xFFFF}) EXPECT_EQ(_Swap16(_Swap16(v)), v);
}

TEST(FieldIoTest, ReadsLittleEndianFields) {
    // The explicit length is needed because the data contains zero bytes; built from the literal
    // alone, the string would stop after \x28. The first four bytes give 0x28 = 40, the last two
    // 0x0201.
    FILE* f = stream_of(std::string("\x28\x00\x00\x00\x01\x02", 6));
    ASSERT_NE(f, nullptr);
    unsigned int u32 = 0;
    unsigned short u16 = 0;
    EXPECT_TRUE(read_uint32(&u32, f));
    EXPECT_EQ(u32, 40u);
    EXPECT_TRUE(read_uint16(&u16, f));
    EXPECT_EQ(u16, 0x0201);
    EXPECT_FALSE(read_uint16(&u16, f)) << "stream is at its end";
    fclose(f);
}

TEST(FieldIoTest, ShortStreamsFail) {
    struct Case {
        std::string bytes;
        bool wide;
    };
    // The last case has three of the four bytes: a partly filled field must count as a failure,
    // just like an empty stream.
    const Case cases[] = {{"", false}, {"\x01", false}, {"", true}, {"\x01", true}, {"\x01\x02\x03", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + (c.wide ? " bytes for 32 bits" : " bytes for 16 bits"));
        FILE* f = stream_of(c.bytes);
        ASSERT_NE(f, nullptr);
        unsigned int u32 = 0;
        unsigned short u16 = 0;
        EXPECT_FALSE(c.wide ? read_uint32(&u32, f) : read_uint16(&u16, f));
        fclose(f);
    }
}

TEST(FieldIoTest, WritesLittleEndianBytes) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    write_uint32(54, f);
    write_uint16(1, f);
    write_uint32(0x12345678u, f);
    write_uint16(0xBEEF, f);
    // The widths 4 + 2 + 4 + 2 make 12 bytes, lowest byte first: 54 is 0x36 and comes out as 36 00
    // 00 00.
    EXPECT_EQ(contents(f), std::string("\x36\x00\x00\x00\x01\x00\x78\x56\x34\x12\xEF\xBE", 12));
    fclose(f);
}

// On a big-endian host the flag is set and every field is swapped between
// the file's order and the host's. Here the host is little-endian, so with
// the flag forced the routines must give exactly the swapped values.
class BigEndianFlag {
public:
    BigEndianFlag() : m_saved(host_bigendian) { host_bigendian = 1; }
    // The flag is global, so it is restored in the destructor, which also runs when an ASSERT
    // leaves the test early; otherwise later tests in this process would read swapped fields.
    ~BigEndianFlag() { host_bigendian = m_saved; }
    BigEndianFlag(const BigEndianFlag&) = delete;
    BigEndianFlag& operator=(const BigEndianFlag&) = delete;

private:
    int m_saved;
};

TEST(FieldIoTest, BigEndianBranchSwapsEveryField) {
    BigEndianFlag flag;
    FILE* in = stream_of(std::string("\x28\x00\x00\x00\x01\x02", 6));
    ASSERT_NE(in, nullptr);
    unsigned int u32 = 0;
    unsigned short u16 = 0;
    EXPECT_TRUE(read_uint32(&u32, in));
    // The bytes load as 40 on this host and the forced swap turns that into 0x28000000.
    EXPECT_EQ(u32, _Swap32(40u));
    EXPECT_TRUE(read_uint16(&u16, in));
    EXPECT_EQ(u16, _Swap16(0x0201));
    fclose(in);
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    // The value is swapped here and again by the routine, so the two cancel out and the file
    // receives 54 in its usual order.
    write_uint32(_Swap32(54u), out);
    write_uint16(_Swap16(1), out);
    EXPECT_EQ(contents(out), std::string("\x36\x00\x00\x00\x01\x00", 6));
    fclose(out);
}

}  // namespace
