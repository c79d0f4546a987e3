// FromBMP in process: status lines, results, ownership of the buffer.
#include "LBitmap.h"
#include "reader_test_util.h"
#include "script_functions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ozu_test {
namespace {

// A 9 x 8 image at 8 bits, index 42 in every pixel. Tests that need another image write over the
// file SetUp made from it.
std::string small_file() {
    BmpFields s;
    s.width = 9;
    s.height = 8;
    s.palette = grey_palette(256);
    std::vector<std::vector<uint32_t>> rows(8, std::vector<uint32_t>(9, 42));
    s.pixels = pack_rows(8, rows);
    return build_bmp(s);
}

// Only quotes and backslashes are escaped: a"b becomes "a\"b" in the script. A raw newline would
// pass through and make the chunk a syntax error.
std::string lua_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class FromBMPTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("image.bmp");
        write_file(path, small_file());
        forget_last_progress(lua.L());
        lua.clear_status_lines();
    }
    // Runs `chunk` with the global `path` set; "" or the error.
    std::string run(const std::string& chunk) { return lua.run("path = " + lua_string(path) + "\n" + chunk); }
    // A global that is nil or no number reads as 0, the value the failure tests expect for n. That
    // is why they first assert that run() gave "": a chunk that stopped early would leave n unset.
    int global_int(const char* name) {
        lua_getglobal(lua.L(), name);
        int v = static_cast<int>(lua_tointeger(lua.L(), -1));
        lua_pop(lua.L(), 1);
        return v;
    }

    TempDir dir;
    std::string path;
    LuaFixture lua;
};

TEST_F(FromBMPTest, ReadsIntoOneLBitmapAndSendsOKLast) {
    StderrCapture err;
    // select('#', ...) tells no result at all from a single nil. FromBMP runs twice here, so
    // front() below comes from the first read and back() from the second.
    ASSERT_EQ(run("n = select('#', FromBMP(path)); img = FromBMP(path)"), "");
    EXPECT_EQ(global_int("n"), 1);
    lua_getglobal(lua.L(), "img");
    LBitmap* bitmap = static_cast<LBitmap*>(luaL_checkudata(lua.L(), -1, "LBitmap"));
    ASSERT_NE(bitmap, nullptr);
    BitmapBuffer* buffer = bitmap->GetBitmapBuffer();
    ASSERT_NE(buffer, nullptr);
    // The userdata block is the LBitmap itself, and the object keeps its own address as an
    // integer.
    EXPECT_EQ(bitmap->m_userdata, reinterpret_cast<intptr_t>(bitmap));
    EXPECT_EQ(buffer->Width(), 9u);
    EXPECT_EQ(buffer->Format(), IF_Indexed);
    EXPECT_EQ(buffer->Row(0)[8], 42);
    lua_pop(lua.L(), 1);
    std::vector<std::string> lines = lua.status_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "FromBMP:OK");
    EXPECT_EQ(lines.front(), "FromBMP:%11");
    EXPECT_EQ(err.text(), "");
}

TEST_F(FromBMPTest, FailuresReturnNothing) {
    // At 59 bytes the text is longer than a file header plus a 40-byte header (54), so it cannot
    // be refused for its length alone.
    write_file(dir.file("text.bmp"), "this is not a bitmap at all, just some words of text.......");
    const struct {
        const char* name;
        // Pasted into select('#', ...) as it stands. In the NUL case the part before the NUL is
        // the path of a good image, so a reader that took it as a plain C string would succeed.
        std::string call;
        std::string error;
    } cases[] = {
        {"not a BMP", "FromBMP(" + lua_string(dir.file("text.bmp")) + ")", "Error:##err_unsupported_bmp_file##\n"},
        {"missing file", "FromBMP(" + lua_string(dir.file("none.bmp")) + ")",
         "Error:##err_open_file## \"No such file or directory\"\n"},
        {"no argument", "FromBMP()", "Error:##err_open_file## \"no path given\"\n"},
        {"a table", "FromBMP({})", "Error:##err_open_file## \"no path given\"\n"},
        {"empty string", "FromBMP('')", "Error:##err_open_file## \"no path given\"\n"},
        {"embedded NUL", "FromBMP(path .. '\\0x')", "Error:##err_open_file## \"path contains a NUL byte\"\n"},
        {"the last argument is the path", "FromBMP(path, " + lua_string(dir.file("none.bmp")) + ")",
         "Error:##err_open_file## \"No such file or directory\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines are compared as a whole, so those of the case before must be gone.
        lua.clear_status_lines();
        StderrCapture err;
        ASSERT_EQ(run("n = select('#', " + c.call + ")"), "");
        EXPECT_EQ(global_int("n"), 0);
        EXPECT_EQ(lua.status_lines(), std::vector<std::string>{"FromBMP:FAIL"});
        EXPECT_EQ(err.text(), c.error);
    }
}

TEST_F(FromBMPTest, TheFirstOfTwoArgumentsIsIgnored) {
    ASSERT_EQ(run("n = select('#', FromBMP('no such file', path))"), "");
    EXPECT_EQ(global_int("n"), 1);
}

TEST_F(FromBMPTest, FailedDecodeFreesTheBuffer) {
    // The buffer exists when the RLE stream turns out cut short; ASan
    // would report it if it stayed behind.
    BmpFields s;
    s.compression = 1;
    s.palette = grey_palette(256);
    // A run of 3 pixels of index 1, then the 0 that opens an escape whose second byte is not
    // there.
    s.pixels = bytes({3, 1, 0});
    write_file(path, build_bmp(s));
    StderrCapture err;
    ASSERT_EQ(run("n = select('#', FromBMP(path))"), "");
    EXPECT_EQ(global_int("n"), 0);
    EXPECT_EQ(lua.status_lines(), std::vector<std::string>{"FromBMP:FAIL"});
    EXPECT_EQ(err.text(), "Error:##err_read_file## \"" + path + "\"\n");
}

TEST_F(FromBMPTest, CancelledReadSendsFALSEAndReturnsNothing) {
    BmpFields s;
    s.height = 100;
    s.palette = grey_palette(256);
    s.pixels = std::string(800, '\x05');
    write_file(path, build_bmp(s));
    CancelScope scope;
    // Requested before the read starts, so no progress line comes before FALSE. Cancelling is no
    // error: stderr stays empty.
    scope.request();
    StderrCapture err;
    ASSERT_EQ(run("n = select('#', FromBMP(path))"), "");
    EXPECT_EQ(global_int("n"), 0);
    EXPECT_EQ(lua.status_lines(), std::vector<std::string>{"FromBMP:FALSE"});
    EXPECT_EQ(err.text(), "");
}

// An interpreter whose allocator refuses one block of a chosen size.
struct FailingAllocator {
    std::size_t fail_size = 0;  // 0: never
    std::size_t last_new = 0;
    int failures = 0;

    // Follows Lua's allocator contract: a new size of 0 frees, anything else allocates or resizes.
    // Only new blocks are recorded or refused; resizing an existing block never touches last_new.
    static void* alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        FailingAllocator* self = static_cast<FailingAllocator*>(ud);
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        if (ptr == nullptr || osize == 0) {
            self->last_new = nsize;
            if (self->fail_size != 0 && nsize == self->fail_size) {
                // Cleared before returning, so one block is refused and the next of that size is
                // granted.
                self->fail_size = 0;
                ++self->failures;
                return nullptr;
            }
        }
        return std::realloc(ptr, nsize);
    }
};

// Frees the buffer only; the block that holds the LBitmap belongs to Lua.
int count_gc(lua_State* L) {
    LBitmap* bitmap = static_cast<LBitmap*>(lua_touserdata(L, 1));
    delete bitmap->GetBitmapBuffer();
    return 0;
}

int record_status(lua_State* L) {
    lua_getglobal(L, "lines");
    lua_pushvalue(L, 1);
    // Appends at length + 1. With the message pushed on top, the table is at -2 for both calls.
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
    return 0;
}

TEST(FromBMPMemory, NoBlockForTheLBitmapFreesTheBuffer) {
    TempDir dir;
    std::string path = dir.file("image.bmp");
    // Absolute runs only: no progress lines, so nothing else runs script
    // code between the read and the wrapping.
    BmpFields s;
    s.compression = 1;
    s.palette = grey_palette(256);
    // An absolute run of 4 pixels (0, 4, then 1 2 3 4), which needs no pad byte as 4 is even, then
    // 0, 1 for the end of the bitmap.
    s.pixels = bytes({0, 4, 1, 2, 3, 4, 0, 1});
    write_file(path, build_bmp(s));

    FailingAllocator allocator;
    lua_State* L = lua_newstate(FailingAllocator::alloc, &allocator);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    luaL_newmetatable(L, "LBitmap");
    lua_pushcfunction(L, count_gc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setglobal(L, "lines");
    lua_pushcfunction(L, record_status);
    lua_setglobal(L, "CallBack");
    // The size of an LBitmap's block, as the allocator sees it.
    lua_newuserdata(L, sizeof(LBitmap));
    // Measured rather than taken from sizeof, since Lua puts its own header in front of a
    // userdata. The probe gets no metatable, so count_gc never runs on its unconstructed memory.
    std::size_t block = allocator.last_new;
    lua_pop(L, 1);

    lua_pushcfunction(L, l_FromBMP);
    lua_pushstring(L, path.c_str());
    // Armed only after the function and the path are pushed, so that these allocations cannot use
    // up the one failure.
    allocator.fail_size = block;
    // The call consumes the function and its argument, hence the 2 taken off.
    int top = lua_gettop(L) - 2;
    ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(allocator.failures, 1);
    EXPECT_EQ(lua_gettop(L), top);  // no result
    lua_getglobal(L, "lines");
    ASSERT_EQ(lua_objlen(L, -1), 1u);
    lua_rawgeti(L, -1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "FromBMP:FAIL");
    lua_close(L);
}

}  // namespace
}  // namespace ozu_test
