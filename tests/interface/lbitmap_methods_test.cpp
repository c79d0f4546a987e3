// The host's LBitmap script methods, run as scripts on the real metatable.
#include "BitmapBuffer.h"
#include "LBitmap.h"
#include "lbitmap_lua.h"
#include "test_support.h"

extern "C" {
#include <lualib.h>
}

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs Lua chunks against LBitmap userdata in a fresh interpreter for each test, so globals such
// as img do not carry over. Most chunks check their own results: a failed comparison raises, run()
// returns the message, and the comparison with "" prints it. The error tests look instead for a
// part of that message. Only the bit order is checked from C++, through the image's buffer. The
// fixture closes the interpreter after the test body, which also finalizes the images still alive.
class LBitmapScriptTest : public ::testing::Test {
protected:
    // The standard libraries are opened because the chunks use error, ipairs, pcall, debug and
    // collectgarbage.
    LBitmapScriptTest() : L(luaL_newstate()) {
        luaL_openlibs(L);
        ozu_host::register_lbitmap(L);
    }
    // lua_close runs the pending __gc methods, so an image still held by a global is released
    // here, and a crash in a finalizer shows up in the test that made the image.
    ~LBitmapScriptTest() override { lua_close(L); }

    // Runs the chunk; "" on success, else the error message.
    std::string run(const std::string& chunk) { return ozu_test::run_chunk(L, chunk); }
    // Owned by the fixture. An image pointer taken from this state is good only while the script
    // still holds the image.
    lua_State* L;
};

// Each case row is format, width, bits per pixel, bytes per row and palette size. Rows are packed
// to whole bytes with no further padding: 5 pixels of 24 bits take 15 bytes, and 9 pixels of 1 bit
// take 2. An index outside the palette returns no values at all rather than nil, hence the count
// with select("#").
TEST_F(LBitmapScriptTest, NewImagesAndTheirAccessors) {
    EXPECT_EQ(run(R"(
        local function same(a, b, what) if a ~= b then error(what .. ": " .. tostring(a) .. " ~= " .. tostring(b), 2) end end
        local cases = {
            {3, 5, 24, 15, 0}, {5, 5, 8, 5, 0}, {6, 5, 1, 1, 0}, {8, 5, 8, 5, 256},
            {6, 9, 1, 2, 0}, {3, 1, 24, 3, 0},
        }
        for _, c in ipairs(cases) do
            local b = LBitmap.new(c[2], 4, c[1], 300)
            same(b:width(), c[2], "width"); same(b:height(), 4, "height")
            same(b:format(), c[1], "format"); same(b:bpp(), c[3], "bpp")
            same(b:stride(), c[4], "stride"); same(b:colors(), c[5], "colors")
            same(b:resolution(), 300, "resolution")
        end
        same(LBitmap.new(8, 8, 3):resolution(), 72, "default dpi")
        local p = LBitmap.new(4, 4, 8, nil, {{1, 2, 3}, {250, 251, 252}})
        same(p:colors(), 2, "palette size")
        local r, g, b = p:palette(1)
        same(r, 250, "r"); same(g, 251, "g"); same(b, 252, "b")
        same(select("#", p:palette(2)), 0, "outside the table")
        same(select("#", p:palette(-1)), 0, "negative index")
        local grey = LBitmap.new(4, 4, 8)
        same(grey:colors(), 256, "default palette")
        same(select(3, grey:palette(200)), 200, "grey ramp")
        same(LBitmap.new(2, 2, 3):pixel(1, 1), 0, "zeroed")
    )"),
              "");
}

// The 1-bit image is 10 wide so that x 8 and 9 fall in a row's second byte. Setting bit 9 must
// leave bit 8 clear, and writing 1 and then 0 at (0, 1) shows that setpixel can clear a bit as
// well as set it.
TEST_F(LBitmapScriptTest, PixelsRoundTripInEveryFormat) {
    EXPECT_EQ(run(R"(
        local function same(a, b, what) if a ~= b then error(what .. ": " .. tostring(a) .. " ~= " .. tostring(b), 2) end end
        local rgb = LBitmap.new(3, 2, 3)
        rgb:setpixel(2, 1, 10, 20, 30)
        local r, g, b = rgb:pixel(2, 1)
        same(r, 10, "r"); same(g, 20, "g"); same(b, 30, "b")
        same(rgb:pixel(0, 0), 0, "untouched")
        local grey = LBitmap.new(3, 2, 5)
        grey:setpixel(0, 1, 255)
        same(grey:pixel(0, 1), 255, "grey")
        local mono = LBitmap.new(10, 2, 6)
        mono:setpixel(9, 0, 1); mono:setpixel(0, 1, 1); mono:setpixel(0, 1, 0); mono:setpixel(8, 1, 1)
        same(mono:pixel(9, 0), 1, "bit 9"); same(mono:pixel(8, 0), 0, "bit 8")
        same(mono:pixel(0, 1), 0, "cleared"); same(mono:pixel(8, 1), 1, "second byte")
        local idx = LBitmap.new(2, 2, 8, 72, {{0, 0, 0}, {9, 8, 7}})
        idx:setpixel(1, 0, 1)
        same(idx:pixel(1, 0), 1, "index")
    )"),
              "");
    // Row 0 is the top, and 1-bit pixels are stored most significant bit first.
    ASSERT_EQ(run("img = LBitmap.new(10, 2, 6); img:setpixel(1, 0, 1); img:setpixel(9, 1, 1)"), "");
    lua_getglobal(L, "img");
    // The global img keeps the image alive while its buffer is read. The cast relies on the
    // LBitmap lying at the start of the userdata block.
    BitmapBuffer* buffer = static_cast<LBitmap*>(lua_touserdata(L, -1))->GetBitmapBuffer();
    // x 1 is the second bit from the top of byte 0: 0x80 >> 1 is 0x40.
    EXPECT_EQ(buffer->Row(0)[0], 0x40);
    // x 9 is byte 9 / 8 = 1, bit 9 % 8 = 1, so again 0x40, now in the second byte of row 1.
    EXPECT_EQ(buffer->Row(1)[1], 0x40);
    lua_pop(L, 1);
}

// Pure red gives 0.299 * 255 = 76.2, stored as 76: dark at the default threshold, white at 50.
// Palette colour {1, 2, 3} gives 0.299 + 1.174 + 0.342 = 1.8, which must round to 2 and then
// survive the trip through RGB unchanged.
TEST_F(LBitmapScriptTest, ConversionsMakeNewImages) {
    EXPECT_EQ(run(R"(
        local function same(a, b, what) if a ~= b then error(what .. ": " .. tostring(a) .. " ~= " .. tostring(b), 2) end end
        local rgb = LBitmap.new(2, 1, 3, 96)
        rgb:setpixel(0, 0, 255, 255, 255); rgb:setpixel(1, 0, 255, 0, 0)
        local g = rgb:togray()
        same(g:format(), 5, "gray format"); same(g:resolution(), 96, "dpi kept")
        same(g:pixel(0, 0), 255, "white"); same(g:pixel(1, 0), 76, "red luma")
        local m = rgb:tomono()
        same(m:format(), 6, "mono"); same(m:pixel(0, 0), 1, "white bit"); same(m:pixel(1, 0), 0, "dark bit")
        same(rgb:tomono(50):pixel(1, 0), 1, "threshold")
        local back = m:torgb()
        same(back:format(), 3, "rgb"); same(select(2, back:pixel(0, 0)), 255, "white again")
        local idx = LBitmap.new(1, 1, 8, 72, {{0, 0, 0}, {1, 2, 3}})
        idx:setpixel(0, 0, 1)
        local r, gg, b = idx:torgb():pixel(0, 0)
        same(r, 1, "palette r"); same(gg, 2, "palette g"); same(b, 3, "palette b")
        same(idx:togray():torgb():togray():pixel(0, 0), 2, "chain")
        same(rgb:pixel(1, 0), 255, "source untouched")
    )"),
              "");
}

// Making the new object may run finalizers: script code that reaches the
// method's stack slots (debug.setlocal) and can collect the source there.
// A finalizer that keeps itself alive empties them at the method's second
// collector step (the first is the settling before the source is taken)
// and collects: the conversion then raises instead of reading a freed image.
TEST_F(LBitmapScriptTest, AConversionDoesNotReadASourceAFinalizerFreed) {
    // arm() leaves a garbage proxy whose __gc is the finalizer, and each run arms the next until
    // the work is done. Stack level 2 is the function the collector interrupted, so only runs
    // inside the method under test are counted. Pause 0 with a huge step multiplier makes
    // collector steps finish cycles quickly. Where they fall can still vary, hence up to 20 tries
    // and the error if none hits. The source image is referenced only from the call's stack slots,
    // so clearing those makes it collectable. Pause and multiplier are set back to 200 before the
    // next method.
    EXPECT_EQ(run(R"(
        for _, method in ipairs({"togray", "tomono", "torgb"}) do
          local target = LBitmap.new(1, 1, 3)[method]
          local done, seen = false, 0
          local finalizer
          local function arm() getmetatable(newproxy(true)).__gc = finalizer end
          finalizer = function()
            if done then return end
            local info = debug.getinfo(2, "f")
            if info and info.func == target then seen = seen + 1 end
            if seen == 2 then
              done = true
              for n = 1, 20 do
                if not debug.getlocal(2, n) then break end
                debug.setlocal(2, n, nil)
              end
              collectgarbage(); collectgarbage()
              return
            end
            arm()
          end
          collectgarbage("setpause", 0); collectgarbage("setstepmul", 100000)
          arm()
          local ok, err
          for _ = 1, 20 do
            ok, err = pcall(function() local made = target(LBitmap.new(300, 300, 3)); return made end)
            if done then break end
          end
          collectgarbage("setpause", 200); collectgarbage("setstepmul", 200)
          if not done then error(method .. ": the finalizer never ran inside the method") end
          if ok or not tostring(err):find("bad argument #1", 1, true) then error(method .. ": " .. tostring(err)) end
        end
    )"),
              "");
}

TEST_F(LBitmapScriptTest, BadArgumentsRaiseClearErrors) {
    struct Case {
        const char* chunk;
        // Only a part of the expected error, since Lua puts the chunk's position in front.
        const char* message;
    };
    // Ranges include both ends, so 8 pixels end at 7 and a one-entry palette allows only index 0.
    // The 30000 by 30000 image passes both side limits and fails on its product, 900000000. The
    // last two cases pass a plain table as the object; __gc must check it too, since scripts can
    // reach it through getmetatable.
    const Case cases[] = {
        {"LBitmap.new(8, 8, 3):pixel(8, 0)", "x 8 out of range 0..7"},
        {"LBitmap.new(8, 8, 3):pixel(0, -1)", "y -1 out of range 0..7"},
        {"LBitmap.new(8, 8, 3):pixel(0.5, 0)", "x must be a whole number"},
        {"LBitmap.new(8, 8, 3):pixel('a', 0)", "number expected"},
        {"LBitmap.new(8, 8, 3):setpixel(0, 0, 256, 0, 0)", "red 256 out of range 0..255"},
        {"LBitmap.new(8, 8, 3):setpixel(0, 0, 1, 2)", "number expected"},
        {"LBitmap.new(8, 8, 6):setpixel(0, 0, 2)", "bit 2 out of range 0..1"},
        {"LBitmap.new(8, 8, 5):setpixel(0, 0, -1)", "grey level -1 out of range 0..255"},
        {"LBitmap.new(8, 8, 8, 72, {{1,2,3}}):setpixel(0, 0, 1)", "palette index 1 out of range 0..0"},
        {"LBitmap.new(8, 8, 3):tomono(300)", "threshold 300 out of range 0..256"},
        {"LBitmap.new(0, 8, 3)", "width 0 out of range 1..40000"},
        {"LBitmap.new(8, 40001, 3)", "height 40001 out of range 1..40000"},
        {"LBitmap.new(30000, 30000, 3)", "more than 400000000"},
        {"LBitmap.new(8, 8, 4)", "format must be 3, 5, 6 or 8"},
        {"LBitmap.new(8, 8, 3, -1)", "dpi -1 out of range"},
        {"LBitmap.new(8, 8, 3, 72, {{1,2,3}})", "a palette is only for format 8"},
        {"LBitmap.new(8, 8, 8, 72, {})", "must hold 1..256 entries"},
        {"LBitmap.new(8, 8, 8, 72, {{1,2}})", "palette colour value must be a number"},
        {"LBitmap.new(8, 8, 8, 72, {{1,2,999}})", "palette colour value 999 out of range"},
        {"LBitmap.new(8, 8, 8, 72, {7})", "palette entry 1 must be a table"},
        {"local b = LBitmap.new(8, 8, 3); b.width({})", "LBitmap expected"},
        {"local b = LBitmap.new(8, 8, 3); getmetatable(b).__gc({})", "LBitmap expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        std::string error = run(c.chunk);
        // A chunk that wrongly succeeds returns "", which holds no message, so it fails here as
        // well.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(LBitmapScriptTest, ReleaseHappensOnceAndLaterUseIsAnError) {
    // The second gc(b) must do nothing: if it raised, its error would come back in place of the
    // one from width().
    std::string error = run(R"(
        local b = LBitmap.new(8, 8, 3)
        local gc = getmetatable(b).__gc
        gc(b)
        gc(b)
        return b:width()
    )");
    EXPECT_NE(error.find("has been released"), std::string::npos) << error;
    // The collector runs __gc again at close: nothing left to release (ASan checks).
}

TEST_F(LBitmapScriptTest, CollectedImagesAreReleased) {
    // Each turn drops three images, the RGB one and its grey and 1-bit conversions, so 600
    // finalizers run in all, some during the loop and the rest at the latest when the state
    // closes.
    EXPECT_EQ(run("for i = 1, 200 do local b = LBitmap.new(64, 64, 3):togray():tomono() end collectgarbage()"), "");
    EXPECT_EQ(run("assert(tostring(LBitmap.new(4, 3, 5)) == 'LBitmap 4x3 format 5')"), "");
}

}  // namespace
