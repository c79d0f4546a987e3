// pushBitmap and checkBitmap on the host's real "LBitmap" metatable.
#include "LBitmap.h"
#include "lbitmap_lua.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using ozu_test::LogCapture;

// Each test gets its own Lua state with the host's type already registered, so nothing pushed in
// one test reaches another. Objects still alive at the end are finalized by lua_close in the
// destructor, so tests never delete a pushed buffer themselves.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : L(luaL_newstate()) {
        luaL_openlibs(L);
        ozu_host::register_lbitmap(L);
    }
    ~BridgeTest() override { lua_close(L); }
    // The third argument is three bytes per RGB pixel with no padding between rows, so a width of
    // 8 gives 24. The caller holds the raw pointer until pushBitmap takes it over.
    static BitmapBuffer* image(unsigned w, unsigned h) {
        return new BitmapBuffer(w, h, 3 * w, IF_RGB, 72, 0, nullptr, false);
    }
    lua_State* L;
};

TEST_F(BridgeTest, PushLeavesOneObjectWithTheRegistryMetatable) {
    lua_pushliteral(L, "below");
    int top = lua_gettop(L);
    BitmapBuffer* buffer = image(8, 8);
    LBitmap* p = pushBitmap(L, buffer);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), static_cast<void*>(p));
    // The object stores its own address as an integer; the first debug line prints this same
    // number.
    EXPECT_EQ(p->m_userdata, reinterpret_cast<intptr_t>(p));
    EXPECT_EQ(p->GetBitmapBuffer(), buffer);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    luaL_getmetatable(L, kLBitmapMetatable);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // Drops the registry's metatable, the object's metatable and the object itself, which brings
    // the marker string back to the top and shows that pushBitmap left what was under it alone.
    lua_pop(L, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "below");
    // The object now owns the buffer: closing the state releases it (ASan checks).
}

// A null result goes with an unchanged stack, so a caller must not pop after it.
TEST_F(BridgeTest, NullBufferPushesNothing) {
    LogCapture log;
    int top = lua_gettop(L);
    EXPECT_EQ(pushBitmap(L, nullptr), nullptr);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(BridgeTest, ThreeDebugLinesInOrder) {
    LogCapture log(log4cplus::DEBUG_LOG_LEVEL);
    BitmapBuffer* buffer = image(640, 480);
    LBitmap* p = pushBitmap(L, buffer);
    // With its only reference gone the object may be collected, so p and buffer serve below as
    // addresses only and are not dereferenced.
    lua_pop(L, 1);
    auto records = log.records();
    ASSERT_EQ(records.size(), 3u);
    std::ostringstream address;
    address << static_cast<const void*>(buffer);
    EXPECT_EQ(records[0].text, "pushBitmap : " + std::to_string(reinterpret_cast<intptr_t>(p)));
    EXPECT_EQ(records[1].text, "pushBitmap image : " + address.str());
    // How a stream prints a pointer is up to the library, so the comparison above would pass
    // without a hex prefix; these 21 characters pin the "0x" as well.
    EXPECT_EQ(records[1].text.compare(0, 21, "pushBitmap image : 0x"), 0);
    EXPECT_EQ(records[2].text, "pushBitmap image w,h: 640 480");
    for (const auto& r : records) {
        EXPECT_EQ(r.level, log4cplus::DEBUG_LOG_LEVEL);
        EXPECT_NE(r.file.find("LBitmap.h"), std::string::npos) << r.file;
    }
    // Strictly rising line numbers require three separate log statements in source order; moving
    // them into one shared statement would fail here.
    EXPECT_LT(records[0].line, records[1].line);
    EXPECT_LT(records[1].line, records[2].line);
}

TEST_F(BridgeTest, NothingLoggedWithDebugOff) {
    LogCapture log(log4cplus::INFO_LOG_LEVEL);
    pushBitmap(L, image(8, 8));
    lua_pop(L, 1);
    EXPECT_TRUE(log.records().empty());
}

// checkBitmap on argument 1, inside a protected call: "ok" when it returned.
int check_first_argument(lua_State* L) {
    // On a bad argument checkBitmap leaves through a Lua error and the lines below don't run, so
    // this function holds no C++ object that would need destroying.
    LBitmap* p = checkBitmap(L, 1);
    lua_pushstring(L, p != nullptr ? "ok" : "null");
    return 1;
}

// Runs checkBitmap on whatever `push` leaves on the stack; returns "ok" or the error.
std::string check(lua_State* L, void (*push)(lua_State*)) {
    int top = lua_gettop(L);
    lua_pushcfunction(L, check_first_argument);
    push(L);
    // The argument count is whatever was pushed above the function: with top at 0, a push that
    // leaves one value makes the stack 2 high, giving 2 - 0 - 1 = 1, and a push that does nothing
    // gives 0.
    int rc = lua_pcall(L, lua_gettop(L) - top - 1, 1, 0);
    // The text is copied before the stack is cut back, because Lua may free a string once nothing
    // refers to it.
    std::string result = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "?";
    if (rc != 0) result = "error: " + result;
    lua_settop(L, top);
    return result;
}

// Two refusals are told apart: values that aren't full userdata fail on their type, light userdata
// included since Lua gives it a type of its own, while full userdata with a foreign or absent
// metatable fails on the metatable.
TEST_F(BridgeTest, CheckRaisesOnEverythingButAnLBitmap) {
    struct Case {
        const char* what;
        void (*push)(lua_State*);
        const char* message;
    };
    // Static, so that the lambda below can take its address without a capture; a capturing lambda
    // would not convert to the plain function pointer in Case.
    static int light;
    const Case cases[] = {
        {"nothing", [](lua_State*) {}, "LBitmap expected"},  // luaL_checktype: "userdata expected, got no value"
        {"nil", [](lua_State* state) { lua_pushnil(state); }, "userdata expected"},
        {"table", [](lua_State* state) { lua_newtable(state); }, "userdata expected"},
        {"string", [](lua_State* state) { lua_pushliteral(state, "image.bmp"); }, "userdata expected"},
        {"number", [](lua_State* state) { lua_pushnumber(state, 7); }, "userdata expected"},
        {"light userdata", [](lua_State* state) { lua_pushlightuserdata(state, &light); }, "userdata expected"},
        {"other metatable",
         [](lua_State* state) {
             // The block has the size of a real LBitmap, so only the metatable can give it away.
             // Its bytes are never initialized, and the check has to refuse it without relying on
             // them.
             lua_newuserdata(state, sizeof(LBitmap));
             luaL_newmetatable(state, "NotLBitmap");
             lua_setmetatable(state, -2);
         },
         "LBitmap expected"},
        {"no metatable", [](lua_State* state) { lua_newuserdata(state, sizeof(LBitmap)); }, "LBitmap expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string result = check(L, c.push);
        EXPECT_EQ(result.compare(0, 7, "error: "), 0) << result;
        if (std::string(c.what) != "nothing") {
            EXPECT_NE(result.find(c.message), std::string::npos) << result;
        }
        EXPECT_NE(result.find("bad argument #1"), std::string::npos) << result;
    }
}

TEST_F(BridgeTest, CheckReturnsTheRecordOfAnLBitmap) {
    EXPECT_EQ(check(L, [](lua_State* state) { pushBitmap(state, image(8, 8)); }), "ok");
}

// A host without an "LBitmap" metatable (the plain interpreter) still gets
// objects that ToBMP takes and that the collector releases; a host that
// registers its type later adds to that same metatable.
TEST(BridgeWithoutMetatableTest, ObjectMadeWithoutTheRegistryEntryGetsAMinimalMetatable) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    BitmapBuffer* buffer = new BitmapBuffer(8, 8, 24, IF_RGB, 72, 0, nullptr, false);
    LBitmap* p = pushBitmap(L, buffer);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    luaL_getmetatable(L, "LBitmap");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_getfield(L, -1, "__gc");
    EXPECT_TRUE(lua_iscfunction(L, -1));
    // Removes the __gc function and both metatables, leaving the object alone at index 1, where
    // the remaining steps expect it.
    lua_pop(L, 3);
    lua_pushcfunction(L, check_first_argument);
    // Passes a copy, since the call consumes its arguments and the object is needed again after
    // registration.
    lua_pushvalue(L, -2);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "ok");
    lua_pop(L, 1);
    ozu_host::register_lbitmap(L);
    ASSERT_EQ(lua_gettop(L), 1);
    // The object was made before registration, so finding "width" through it shows that
    // register_lbitmap extended the existing metatable instead of putting a new one in the
    // registry.
    lua_getfield(L, 1, "width");
    lua_pushvalue(L, 1);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tonumber(L, -1), 8);
    // The buffer is released by the collector (the leak check would see it).
    lua_close(L);
}

// toBitmap answers a wrong value with null and a line on stderr, not a Lua error, so it can be
// called here without lua_pcall; an error raised outside a protected call would end in Lua's panic
// handler.
TEST_F(BridgeTest, ToBitmapTakesAnyUserdataAndReportsOthers) {
    pushBitmap(L, image(8, 8));
    EXPECT_NE(toBitmap(L, -1), nullptr);
    lua_pop(L, 1);
    lua_pushliteral(L, "text");
    ozu_test::StderrCapture err;
    EXPECT_EQ(toBitmap(L, -1), nullptr);
    EXPECT_EQ(err.text(), "Error:##err_argumrnt_not_LBitmap##\n");
    lua_pop(L, 1);
}

}  // namespace
