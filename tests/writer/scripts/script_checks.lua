-- script_checks.lua: what the writer's test scripts share. Load with
--   local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
-- checks.check(ok, what) counts and reports a failure and returns ok;
-- checks.failures is the count; checks.read_all(path) is a file's bytes or nil;
-- checks.pattern_image(format, width, height, dy, dx) is a new LBitmap with a
-- pattern on every dy-th row and dx-th column (format 8 with three colours).
local checks = {failures = 0}

function checks.check(ok, what)
  if not ok then
    checks.failures = checks.failures + 1
    io.stderr:write("FAILED: " .. what .. "\n")
  end
  return ok
end

function checks.read_all(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local palette = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}}
function checks.pattern_image(format, width, height, dy, dx)
  local b = LBitmap.new(width, height, format, 72, format == 8 and palette or nil)
  for y = 0, height - 1, dy do
    for x = 0, width - 1, dx do
      if format == 3 then b:setpixel(x, y, x % 256, y % 256, 7)
      elseif format == 5 then b:setpixel(x, y, (x + y) % 256)
      elseif format == 6 then b:setpixel(x, y, (x * y) % 2)
      else b:setpixel(x, y, (x + y) % 3) end
    end
  end
  return b
end

return checks
