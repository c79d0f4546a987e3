// Light userdata, which no script can make, handed to the script functions
// from C: taken as no path, refused as a bitmap with a script error.
#include "LBitmap.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

int dummy;

TEST(ScriptMisuse, LightUserdataIsNoPathAndNoBitmap) {
    ozu_test::TempDir dir;
    ozu_test::LuaFixture lua;
    ozu_test::StderrCapture quiet;
    lua_State* L = lua.L();
    lua_pushlightuserdata(L, &dummy);
    lua_setglobal(L, "light");
    pushBitmap(L, new BitmapBuffer(8, 8, 0, IF_RGB, 72, 0, nullptr, false));
    lua_setglobal(L, "image");
    lua_pushstring(L, dir.file("out.bmp").c_str());
    lua_setglobal(L, "path");

    EXPECT_EQ(lua.run("assert(IsBMP(light) == false)"), "");
    EXPECT_EQ(lua.run("assert(select('#', FromBMP(light)) == 0)"), "");
    EXPECT_EQ(lua.run("assert(ToBMP(image, light) == false)"), "");
    EXPECT_EQ(lua.status_lines(), (std::vector<std::string>{"FromBMP:FAIL", "ToBMP:FAIL - no destination path"}));
    lua.clear_status_lines();
    EXPECT_NE(lua.run("ToBMP(light, path)"), "");
    EXPECT_TRUE(lua.status_lines().empty());
    EXPECT_FALSE(ozu_test::file_exists(dir.file("out.bmp")));
}

}  // namespace
