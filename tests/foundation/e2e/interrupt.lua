-- interrupt.lua DIR SIGNAL COUNT: a 24-bit write that sends this host
-- SIGNAL at each of its first COUNT status lines, as Ctrl-C would; then a
-- second, small write. Prints the process id and what each write answered.
local dir, signal, count = arg[1], arg[2], tonumber(arg[3])
local pid = io.open("/proc/self/stat"):read("*n")
print("pid " .. pid)
io.stdout:flush()

-- kill has returned, but the handler may not have run yet on a busy machine:
-- without this wait the write could reach its end before the request exists.
local function wait_until_taken()
  for _ = 1, 100000 do
    local file = io.open("/proc/self/status")
    local status = file:read("*a")
    file:close()
    local pending = status:match("ShdPnd:%s*(%x+)")
    if pending == nil or tonumber(pending, 16) == 0 then return end
  end
end

local lines, sent = {}, 0
function CallBack(line)
  lines[#lines + 1] = line
  if sent < count then
    sent = sent + 1
    -- io.popen, not os.execute: system() would ignore SIGINT meanwhile.
    io.popen("kill -" .. signal .. " " .. pid):close()
    wait_until_taken()
  end
end

local result = ToBMP(LBitmap.new(3000, 3000, 3, 72), dir .. "/big.bmp")
print("first " .. tostring(result) .. " " .. tostring(lines[#lines]))
lines, sent = {}, count
local again = ToBMP(LBitmap.new(64, 64, 3, 72), dir .. "/small.bmp")
print("second " .. tostring(again) .. " " .. tostring(lines[#lines]))
