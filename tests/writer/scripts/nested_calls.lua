-- nested_calls.lua DIR: a CallBack that starts a FromBMP (then a ToBMP) on
-- the first report of every call and on every FAIL line, so the calls nest
-- as deep as they are let. They stop at 16 levels with a clean FAIL, every
-- call returns, and (run under ASan) nothing leaks. Exits 1 on a failure.
local dir = arg[1]
local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
local check = checks.check
local kLevels = 16

local source = dir .. "/source.bmp"
local picture = LBitmap.new(40, 300, 3, 72)
for y = 0, 299, 3 do picture:setpixel(y % 40, y, y % 256, 255 - y % 256, 9) end
check(ToBMP(picture, source) == true, "source written")

for _, name in ipairs({"FromBMP", "ToBMP"}) do
  local level, deepest, started = 0, 0, {}
  local done, refused = 0, 0
  local function start()
    level = level + 1
    if level > deepest then deepest = level end
    if name == "FromBMP" then
      local img = FromBMP(source)
      if img then done = done + 1 else refused = refused + 1 end
    else
      if ToBMP(picture, dir .. "/nested-" .. level .. ".bmp") then done = done + 1 else refused = refused + 1 end
    end
    level = level - 1
  end
  function CallBack(line)
    if line == name .. ":FAIL" or (line:find("^" .. name .. ":%%") and not started[level]) then
      started[level] = true
      start()
    end
  end
  start()
  CallBack = function() end
  collectgarbage("collect")
  -- The outer call and 15 nested ones complete; the 16th nested one is
  -- refused, and so is the one its FAIL line starts, whose own FAIL line
  -- then runs no CallBack.
  check(done == kLevels, name .. ": " .. done .. " calls completed")
  check(refused == 2, name .. ": " .. refused .. " calls refused")
  check(deepest == kLevels + 2, name .. ": nested " .. deepest .. " deep")
  check(level == 0, name .. ": every call returned")
end

-- Still usable afterwards, at the top.
check(FromBMP(source) ~= nil, "a read after the nested ones")
if checks.failures == 0 then print("nested_calls: nested calls bounded") end
os.exit(checks.failures == 0 and 0 or 1)
