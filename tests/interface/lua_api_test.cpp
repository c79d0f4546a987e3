// The plug-in takes the Lua API from its host: it names no Lua library,
// leaves the lua_* symbols to the host, and a host that does not provide
// them gets a clear error from dlopen instead of a crash.
#include "program_run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

using ozu_test::ProgramRun;
using ozu_test::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LuaApiTest, PluginNamesNoLuaLibraryAndLeavesTheApiUndefined) {
    if (access("/usr/bin/readelf", X_OK) != 0 || access("/usr/bin/nm", X_OK) != 0) GTEST_SKIP() << "binutils missing";
    ProgramRun needed = ozu_test::run_program({"/usr/bin/readelf", "-d", OZU_PLUGIN_PATH});
    ASSERT_EQ(needed.status, 0) << needed.err;
    EXPECT_TRUE(contains(needed.out, "(NEEDED)")) << needed.out;
    EXPECT_FALSE(contains(needed.out, "liblua")) << needed.out;
    EXPECT_FALSE(contains(needed.out, "libluajit")) << needed.out;
    ProgramRun undefined = ozu_test::run_program({"/usr/bin/nm", "-D", "--undefined-only", OZU_PLUGIN_PATH});
    ASSERT_EQ(undefined.status, 0) << undefined.err;
    EXPECT_TRUE(contains(undefined.out, " lua_pushcclosure\n")) << undefined.out;
    EXPECT_TRUE(contains(undefined.out, " luaL_loadstring\n")) << undefined.out;
}

TEST(LuaApiTest, StaticLuaHostWithoutExportsGetsAClearError) {
    ProgramRun r = ozu_test::run_program({OZU_STATIC_LUA_HOST_PATH, OZU_PLUGIN_PATH});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "undefined symbol: lua")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(LuaApiTest, StaticLuaHostThatExportsTheApiRunsThePlugin) {
    ProgramRun r = ozu_test::run_program({OZU_STATIC_LUA_HOST_EXPORTED_PATH, OZU_PLUGIN_PATH});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "registered - BMP plug-in\nIsBMP false\n");
}

// Whatever Lua the host runs on (PUC Lua 5.1 or LuaJIT), the plug-in adds
// no second one to the process.
TEST(LuaApiTest, HostMapsOneLuaLibrary) {
    TempDir dir;
    ozu_test::write_file(dir.file("maps.lua"),
                         "local libs = {}\n"
                         "for line in io.lines('/proc/self/maps') do\n"
                         "  local lib = line:match('/(lib[%w_]*lua[%w_.-]*%.so[%d.]*)$')\n"
                         "  if lib and not libs[lib] then libs[lib] = true print(lib) end\n"
                         "end\n"
                         "assert(IsBMP ~= nil)\n");
    ProgramRun r = ozu_test::run_program({OZU_HOST_PATH, dir.file("maps.lua")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& libs = r.out;
    EXPECT_TRUE(libs.compare(0, 9, "liblua5.1") == 0 || libs.compare(0, 9, "libluajit") == 0) << libs;
    EXPECT_EQ(std::count(libs.begin(), libs.end(), '\n'), 1) << libs;
}

}  // namespace
