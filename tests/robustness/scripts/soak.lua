-- Soak: reads and writes N files of mixed kinds in a loop while a second
-- process raises cancellation requests at random (run_soak.sh). Checks every
-- outcome, and at the end: resident memory after the loop within a few MiB
-- of what it was after the first hundred files (unless SLACK_MIB is "none",
-- for builds whose resident size is a sanitizer's), and no file at the
-- paths left half-written or under a temporary name.
--   soak.lua DIR N [SLACK_MIB|none]
local dir, count = arg[1], tonumber(arg[2] or "200")
local slack_kib = arg[3] ~= "none" and 1024 * tonumber(arg[3] or "4") or nil
package.path = arg[0]:gsub("[^/]*$", "") .. "?.lua;" .. package.path
local t = require("check")
local check = t.check

local function rss_kib()
    local f = io.open("/proc/self/status", "r")
    if not f then return 0 end
    local text = f:read("*a")
    f:close()
    return tonumber(text:match("VmRSS:%s*(%d+)")) or 0
end

local function slurp(path)
    local f = io.open(path, "rb")
    if not f then return nil end
    local s = f:read("*a")
    f:close()
    return s
end

local function u32(s, at)
    local a, b, c, d = s:byte(at, at + 3)
    return a + 256 * (b + 256 * (c + 256 * d))
end

-- A whole BMP file: its signature and a size field that matches its length.
local function complete(bytes)
    return bytes ~= nil and #bytes >= 54 and bytes:sub(1, 2) == "BM" and u32(bytes, 3) == #bytes
end

math.randomseed(tonumber(os.getenv("OZU_SOAK_SEED") or "") or os.time())
local kinds = {
    {format = 3, name = "rgb"}, {format = 5, name = "grey"},
    {format = 6, name = "mono"}, {format = 8, name = "indexed"},
}
local palette = {}
for i = 1, 16 do palette[i] = {i * 15, 255 - i * 15, (i * 37) % 256} end

local slots = 16               -- files are rewritten in turn, over older ones
local last = {}                -- slot -> the bytes of its last complete file
local outcomes = {written = 0, write_cancelled = 0, read = 0, read_cancelled = 0}
local base_rss

for i = 1, count do
    local kind = kinds[math.random(#kinds)]
    local w, h = math.random(8, 160), math.random(40, 160)
    local image = LBitmap.new(w, h, kind.format, 96, kind.format == 8 and palette or nil)
    image:setpixel(w - 1, h - 1, kind.format == 3 and 200 or 1, 100, 50)
    local slot = dir .. "/slot" .. (i % slots) .. ".bmp"

    t.take_lines()
    local answer = ToBMP(image, slot)
    local lines = t.take_lines()
    if answer then
        outcomes.written = outcomes.written + 1
        check(lines[#lines] == "ToBMP:OK", "write " .. i .. ": true with " .. tostring(lines[#lines]))
        last[slot] = slurp(slot)
        check(complete(last[slot]), "write " .. i .. ": the file written is not complete")
    else
        outcomes.write_cancelled = outcomes.write_cancelled + 1
        check(lines[#lines] == "ToBMP:FALSE", "write " .. i .. ": false with " .. tostring(lines[#lines]))
        check(slurp(slot) == last[slot], "write " .. i .. ": a cancelled write changed " .. slot)
    end

    if last[slot] then
        local back = FromBMP(slot)
        lines = t.take_lines()
        if back then
            outcomes.read = outcomes.read + 1
            check(lines[#lines] == "FromBMP:OK", "read " .. i .. ": an image with " .. tostring(lines[#lines]))
            check(back:width() >= 8 and back:height() >= 40, "read " .. i .. ": odd size")
        else
            outcomes.read_cancelled = outcomes.read_cancelled + 1
            check(lines[#lines] == "FromBMP:FALSE", "read " .. i .. ": no image with " .. tostring(lines[#lines]))
        end
        back = nil
    end
    image = nil
    if i % 25 == 0 then collectgarbage("collect") end
    if i == 100 then base_rss = rss_kib() end
end
collectgarbage("collect")

local end_rss = rss_kib()
if base_rss and slack_kib then
    check(end_rss - base_rss <= slack_kib, string.format("resident memory grew by %d KiB after the first 100 files",
                                                         end_rss - base_rss))
end
-- Nothing but complete files at the paths, nothing under another name.
local listing = io.popen("ls -A '" .. dir .. "'")
for name in listing:lines() do
    check(name:match("^slot%d+%.bmp$") ~= nil, "left in the folder: " .. name)
    if name:match("%.bmp$") then check(complete(slurp(dir .. "/" .. name)), name .. " is half-written") end
end
listing:close()
print(string.format("soak: %d files: %d written, %d writes cancelled, %d read, %d reads cancelled; " ..
                    "resident %d KiB after 100, %d KiB at the end",
                    count, outcomes.written, outcomes.write_cancelled, outcomes.read, outcomes.read_cancelled,
                    base_rss or 0, end_rss))
t.finish("soak")
