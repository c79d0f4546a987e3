-- cancel_write.lua DIR CANCEL: ToBMP in a real host, stopped by the cancel
-- command run as a second process at the first progress line of each write.
-- Every write must answer false with "ToBMP:FALSE", leave no file at a new
-- path and leave an existing destination as it was. Exits 1 on a failure.
local dir, cancel = arg[1], arg[2]
local pid = io.open("/proc/self/stat"):read("*n")

local lines, asked = {}, false
function CallBack(line)
  lines[#lines + 1] = line
  if not asked and line:find(":%", 1, true) then
    asked = true
    local status = os.execute(cancel .. " " .. pid .. " >/dev/null")
    if status ~= 0 then lines[#lines + 1] = "cancel command failed: " .. tostring(status) end
  end
end

local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
local check, read_all = checks.check, checks.read_all

local function entries()
  local p = io.popen("ls -A '" .. dir .. "'")
  local s = p:read("*a")
  p:close()
  return s
end

local old = dir .. "/old.bmp"
local f = assert(io.open(old, "wb"))
f:write("precious old image")
f:close()

local palette = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}}
for _, format in ipairs({3, 5, 6, 8}) do
  local image = LBitmap.new(700, 900, format, 72, format == 8 and palette or nil)
  for _, path in ipairs({dir .. "/new.bmp", old}) do
    local what = "format " .. format .. " to " .. path
    lines, asked = {}, false
    local n = select("#", ToBMP(image, path))
    lines, asked = {}, false
    local result = ToBMP(image, path)
    check(n == 1, what .. ": one result")
    check(asked, what .. ": no progress line came")
    check(result == false, what .. ": answered " .. tostring(result))
    check(lines[#lines] == "ToBMP:FALSE", what .. ": last line " .. tostring(lines[#lines]))
  end
  check(read_all(dir .. "/new.bmp") == nil, "format " .. format .. ": a file was left at the new path")
  check(read_all(old) == "precious old image", "format " .. format .. ": the old destination changed")
  check(entries() == "old.bmp\n", "format " .. format .. ": folder holds " .. entries())
end

-- Without a request the same writes succeed.
lines, asked = {}, true
check(ToBMP(LBitmap.new(700, 900, 3), dir .. "/new.bmp") == true, "uncancelled write failed")
check(lines[#lines] == "ToBMP:OK", "uncancelled write: last line " .. tostring(lines[#lines]))

if checks.failures > 0 then os.exit(1) end
print("cancel_write: all writes stopped")
