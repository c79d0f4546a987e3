-- hold.lua DIR NAME: a 24-bit write to DIR/NAME.bmp whose first status line
-- writes DIR/NAME.incall and then waits until DIR/NAME.go exists. Prints the
-- process id first, and at the end what the write answered with its last
-- status line.
local dir, name = arg[1], arg[2]
local pid = io.open("/proc/self/stat"):read("*n")
print("pid " .. pid)
io.stdout:flush()

local function exists(path)
  local file = io.open(path)
  if file then file:close() end
  return file ~= nil
end

local last, held = nil, false
function CallBack(line)
  last = line
  if held then return end
  held = true
  local file = io.open(dir .. "/" .. name .. ".incall", "w")
  file:write(pid)
  file:close()
  while not exists(dir .. "/" .. name .. ".go") do io.popen("sleep 0.02"):close() end
end

local ok = ToBMP(LBitmap.new(2000, 2000, 3, 72), dir .. "/" .. name .. ".bmp")
print("answer " .. tostring(ok) .. " " .. tostring(last))
