-- nested.lua DIR SIGNAL: a write of DIR/outer.bmp (over a file that holds
-- "old outer") whose CallBack starts a write of DIR/inner.bmp on every
-- progress line, and so do those (300 calls at most). The fifth call sends
-- SIGNAL to this host and prints "sent"; each CallBack prints "after inner"
-- once its inner call has returned. Prints the process id first.
local dir, signal = arg[1], arg[2]
local pid = io.open("/proc/self/stat"):read("*n")
print("pid " .. pid)
io.stdout:flush()

local wait_until_taken = dofile(arg[0]:match("^(.*/)") .. "signal_taken.lua")

-- Taken is not yet handled (the handler may run on another thread, or
-- later under a sanitizer): once it has been, the host starts no call.
local small = dir .. "/inner.bmp"
assert(ToBMP(LBitmap.new(8, 8, 3, 72), small))
local waiting = false
local function wait_until_handled()
  waiting = true
  while pcall(FromBMP, small) do end
  waiting = false
end

local file = io.open(dir .. "/outer.bmp", "w")
file:write("old outer")
file:close()
local calls = 0
function CallBack(line)
  if waiting or not line:find(":%", 1, true) or calls >= 300 then return end
  calls = calls + 1
  if calls == 5 then
    io.popen("kill -" .. signal .. " " .. pid):close()
    wait_until_taken()
    wait_until_handled()
    print("sent")
  end
  ToBMP(LBitmap.new(400, 400, 3, 72), dir .. "/inner.bmp")
  print("after inner")
end
print(ToBMP(LBitmap.new(2000, 2000, 3, 72), dir .. "/outer.bmp"))
