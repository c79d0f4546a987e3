-- change_during_write.lua DIR: a CallBack that tries img:setpixel on the
-- image ToBMP is writing (every format; 8- and 24-bit rows are copied on
-- another thread meanwhile). The change is refused with a Lua error, the
-- file holds the image as it was, and afterwards the change is taken.
-- Exits 1 on a failure.
local dir = arg[1]
local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
local check, read_all = checks.check, checks.read_all

local function image(format) return checks.pattern_image(format, 301, 280, 7, 3) end
local function change(img, format)
  if format == 3 then img:setpixel(0, 0, 1, 2, 3) else img:setpixel(0, 0, 1) end
end

for _, format in ipairs({3, 5, 6, 8}) do
  local what = "format " .. format
  local reference = dir .. "/reference.bmp"
  check(ToBMP(image(format), reference) == true, what .. ": reference written")
  local img = image(format)
  local tries, refusals = 0, 0
  function CallBack(line)
    if not line:find("^ToBMP:%%") then return end
    tries = tries + 1
    local ok, err = pcall(change, img, format)
    if not ok and tostring(err):find("being written", 1, true) then refusals = refusals + 1 end
    img:pixel(1, 1)  -- reading stays allowed
  end
  local target = dir .. "/changed.bmp"
  check(ToBMP(img, target) == true, what .. ": written")
  CallBack = function() end
  check(tries > 0 and refusals == tries, what .. ": " .. refusals .. " of " .. tries .. " changes refused")
  check(read_all(target) == read_all(reference), what .. ": the file holds the image as it was")
  check(pcall(change, img, format), what .. ": changed after the write")
end
if checks.failures == 0 then print("change_during_write: every change refused") end
os.exit(checks.failures == 0 and 0 or 1)
