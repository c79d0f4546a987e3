-- twice.lua PATH: a 24-bit write to PATH whose first progress line sends
-- this host two Ctrl-Cs, the second once the first was taken, as a person
-- who means it would.
local path = arg[1]
local pid = io.open("/proc/self/stat"):read("*n")

local function send_and_wait(signal)
  io.popen("kill -" .. signal .. " " .. pid):close()
  for _ = 1, 100000 do
    local file = io.open("/proc/self/status")
    local status = file:read("*a")
    file:close()
    local pending = status:match("ShdPnd:%s*(%x+)")
    if pending == nil or tonumber(pending, 16) == 0 then return end
  end
end

local sent = false
function CallBack(line)
  if sent or not line:find(":%", 1, true) then return end
  sent = true
  send_and_wait("INT")
  send_and_wait("INT")
end
print(ToBMP(LBitmap.new(2000, 2000, 3, 72), path))
