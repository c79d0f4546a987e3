-- exit_in_call.lua DIR: ends the host with os.exit(3) from CallBack in the
-- middle of a read. Prints the process id first.
local dir = arg[1]
print("pid " .. io.open("/proc/self/stat"):read("*n"))
io.stdout:flush()
assert(ToBMP(LBitmap.new(600, 600, 3, 72), dir .. "/in.bmp"))
function CallBack(line)
  if line:find(":%", 1, true) then os.exit(3) end
end
FromBMP(dir .. "/in.bmp")
print("not reached")
