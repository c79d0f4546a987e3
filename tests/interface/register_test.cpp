// Registration (the body of register_in_engine): the three globals, the stack, the line on stdout.
#include "test_support.h"

#include "script_functions.h"

#include <gtest/gtest.h>

namespace {

// Two values placed on the stack beforehand show that registration leaves it as found, and the
// second call runs on the same interpreter to show that registering again is allowed.
TEST(RegisterInEngineTest, InstallsThreeFunctionsAndAnnouncesItself) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushliteral(L, "kept");
    lua_pushnumber(L, 3);
    int top = lua_gettop(L);
    std::string out;
    {
        ozu_test::StdoutCapture capture;
        EXPECT_EQ(register_script_functions(L), 0);
        // The text is copied out so that the capture ends before the checks below, whose failure
        // messages gtest prints to stdout.
        out = capture.text();
    }
    EXPECT_EQ(out, "registered - BMP plug-in\n");
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    for (const char* name : {"FromBMP", "ToBMP", "IsBMP"}) {
        lua_getglobal(L, name);
        EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << name;
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    // A second call replaces the globals and prints again.
    {
        ozu_test::StdoutCapture capture;
        // With IsBMP set to nil first, finding a function there afterwards proves that the second
        // call installed it.
        lua_pushnil(L);
        lua_setglobal(L, "IsBMP");
        EXPECT_EQ(register_script_functions(L), 0);
        EXPECT_EQ(capture.text(), "registered - BMP plug-in\n");
    }
    lua_getglobal(L, "IsBMP");
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), top);
    lua_close(L);
}

}  // namespace
