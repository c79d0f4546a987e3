-- twice.lua PATH: a 24-bit write to PATH whose first progress line sends
-- this host two Ctrl-Cs, the second once the first was taken, as a person
-- who means it would.
local path = arg[1]
local pid = io.open("/proc/self/stat"):read("*n")

local wait_until_taken = dofile(arg[0]:match("^(.*/)") .. "signal_taken.lua")

local function send_and_wait(signal)
  io.popen("kill -" .. signal .. " " .. pid):close()
  wait_until_taken()
end

local sent = false
function CallBack(line)
  if sent or not line:find(":%", 1, true) then return end
  sent = true
  send_and_wait("INT")
  send_and_wait("INT")
end
print(ToBMP(LBitmap.new(2000, 2000, 3, 72), path))
