-- Every script function called with values it does not take: each ends in a
-- boolean or no result and its FAIL line, or (ToBMP's bitmap argument) in a
-- script error, never in a crash. Run in a scratch folder given as arg[1].
local dir = arg[1]
package.path = arg[0]:gsub("[^/]*$", "") .. "?.lua;" .. package.path
local t = require("check")
local check, lines_are = t.check, t.lines_are

local image = LBitmap.new(8, 8, 3)
local huge = string.rep("a", 100000)
local deep = string.rep("d/", 3000) .. "x.bmp"
local not_utf8 = "\255\254\253.bmp"

-- Values that are not paths, and paths that name nothing readable.
local not_paths = {
    {"nil", nil}, {"true", true}, {"table", {}}, {"function", print},
    {"coroutine", coroutine.create(function() end)}, {"io.stdout", io.stdout}, {"an LBitmap", image},
}
local bad_paths = {
    {"empty", ""}, {"number", 42}, {"huge", huge}, {"deep", deep}, {"not UTF-8", not_utf8},
    {"embedded NUL", "ab\0cd"}, {"the folder", dir}, {"missing folder", dir .. "/missing/x.bmp"},
}

-- IsBMP: always exactly one false.
local function is_bmp_answers(what, ...)
    local packed = {pcall(IsBMP, ...)}
    check(packed[1], "IsBMP(" .. what .. ") raised " .. tostring(packed[2]))
    check(#packed == 2 and packed[2] == false, "IsBMP(" .. what .. ") did not answer false alone")
    lines_are({}, "IsBMP(" .. what .. ")")
end
is_bmp_answers("no argument")
for _, v in ipairs(not_paths) do is_bmp_answers(v[1], v[2]) end
for _, v in ipairs(bad_paths) do is_bmp_answers(v[1], v[2]) end
is_bmp_answers("a path then nil", "x.bmp", nil)

-- FromBMP: no result and one FAIL line.
local function from_bmp_fails(what, ...)
    local packed = {pcall(FromBMP, ...)}
    check(packed[1], "FromBMP(" .. what .. ") raised " .. tostring(packed[2]))
    check(#packed == 1, "FromBMP(" .. what .. ") returned " .. (#packed - 1) .. " values")
    lines_are({"FromBMP:FAIL"}, "FromBMP(" .. what .. ")")
end
from_bmp_fails("no argument")
for _, v in ipairs(not_paths) do from_bmp_fails(v[1], v[2]) end
for _, v in ipairs(bad_paths) do from_bmp_fails(v[1], v[2]) end

-- ToBMP without a usable path: false and "no destination path", whatever
-- comes before it; nothing examined, nothing written.
local function to_bmp_no_path(what, ...)
    local packed = {pcall(ToBMP, ...)}
    check(packed[1], "ToBMP(" .. what .. ") raised " .. tostring(packed[2]))
    check(#packed == 2 and packed[2] == false, "ToBMP(" .. what .. ") did not answer false")
    lines_are({"ToBMP:FAIL - no destination path"}, "ToBMP(" .. what .. ")")
end
to_bmp_no_path("no argument")
for _, v in ipairs(not_paths) do to_bmp_no_path("image, " .. v[1], image, v[2]) end
to_bmp_no_path("number, empty path", 5, "")
to_bmp_no_path("the image alone", image)

-- ToBMP with a path but no LBitmap before it: a script error naming the
-- problem, no status line, no file.
local function to_bmp_raises(what, ...)
    local ok, message = pcall(ToBMP, ...)
    check(not ok, "ToBMP(" .. what .. ", path) did not raise")
    check(type(message) == "string" and #message > 0, "ToBMP(" .. what .. ", path) raised no message")
    lines_are({}, "ToBMP(" .. what .. ", path)")
    check(not t.exists("raised.bmp"), "ToBMP(" .. what .. ", path) created the file")
end
to_bmp_raises("the path alone", "raised.bmp")
for _, v in ipairs(not_paths) do
    if v[2] ~= image then to_bmp_raises(v[1], v[2], "raised.bmp") end
end
to_bmp_raises("number", 42, "raised.bmp")
to_bmp_raises("string", "an image", "raised.bmp")

-- ToBMP to paths that cannot be written: false and FAIL, nothing created.
for _, v in ipairs({{"huge", huge}, {"deep", deep}, {"embedded NUL", "ab\0cd"}, {"the folder", dir},
                    {"missing folder", dir .. "/missing/x.bmp"}}) do
    local ok, answer = pcall(ToBMP, image, v[2])
    check(ok and answer == false, "ToBMP(image, " .. v[1] .. ") did not answer false")
    lines_are({"ToBMP:FAIL"}, "ToBMP(image, " .. v[1] .. ")")
end
check(not t.exists("ab"), "ToBMP wrote the part of a path before its NUL")

-- Odd but valid paths and extra arguments: the last two arguments count.
check(ToBMP(image, not_utf8) == true, "ToBMP to a path that is not UTF-8")
lines_are({"ToBMP:OK"}, "ToBMP to a path that is not UTF-8")
local back = FromBMP(not_utf8)
check(back ~= nil and back:width() == 8, "FromBMP of a path that is not UTF-8")
lines_are({"FromBMP:OK"}, "FromBMP of a path that is not UTF-8")
check(ToBMP(image, 123) == true and t.exists("123"), "ToBMP to the number 123 writes the file 123")
lines_are({"ToBMP:OK"}, "ToBMP to a number")
check(IsBMP(123) == true, "IsBMP(123) reads the file 123")
check(ToBMP(1, {}, image, "extra.bmp") == true and t.exists("extra.bmp"), "ToBMP with extra arguments")
lines_are({"ToBMP:OK"}, "ToBMP with extra arguments")
check(IsBMP(io.stdout, "extra.bmp") == true, "IsBMP uses its last argument")

-- A collected LBitmap: an older proxy's finalizer brings it back after its
-- own finalizer released the image; the plug-in then sees a record without
-- an image and refuses it.
if newproxy then
    do
        local holder = {}
        local proxy = newproxy(true)
        getmetatable(proxy).__gc = function() zombie = holder.bitmap end
        holder.bitmap = LBitmap.new(8, 8, 3)
    end
    collectgarbage("collect")
    collectgarbage("collect")
    if check(zombie ~= nil, "the collected LBitmap was not brought back") then
        local ok, answer = pcall(ToBMP, zombie, "zombie.bmp")
        check(ok and answer == false, "ToBMP of a collected LBitmap did not answer false")
        lines_are({"ToBMP:FAIL - no image source"}, "ToBMP of a collected LBitmap")
        check(not t.exists("zombie.bmp"), "ToBMP of a collected LBitmap wrote a file")
        check(not pcall(zombie.width, zombie), "a collected LBitmap still answers width()")
    end
    zombie = nil
end

t.finish("misuse")
