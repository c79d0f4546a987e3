-- interrupt.lua DIR SIGNAL COUNT: a 24-bit write that sends this host
-- SIGNAL at each of its first COUNT status lines, as Ctrl-C would; then a
-- second, small write. Prints the process id and what each write answered.
local dir, signal, count = arg[1], arg[2], tonumber(arg[3])
local pid = io.open("/proc/self/stat"):read("*n")
print("pid " .. pid)
io.stdout:flush()

local lines, sent = {}, 0
function CallBack(line)
  lines[#lines + 1] = line
  if sent < count then
    sent = sent + 1
    -- io.popen, not os.execute: system() would ignore SIGINT meanwhile.
    io.popen("kill -" .. signal .. " " .. pid):close()
  end
end

local result = ToBMP(LBitmap.new(3000, 3000, 3, 72), dir .. "/big.bmp")
print("first " .. tostring(result) .. " " .. tostring(lines[#lines]))
lines, sent = {}, count
local again = ToBMP(LBitmap.new(64, 64, 3, 72), dir .. "/small.bmp")
print("second " .. tostring(again) .. " " .. tostring(lines[#lines]))
