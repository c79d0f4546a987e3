-- exit_in_callback.lua DIR FORMAT AT STATUS NAME: os.exit(STATUS) from the
-- CallBack when ToBMP reports AT percent of its write to DIR/NAME (old.bmp,
-- which exists, or a new name). The process must end with STATUS and leave
-- old.bmp as it was and no other file.
local dir, format, at, status, name = arg[1], tonumber(arg[2]), arg[3], tonumber(arg[4]), arg[5]
local f = assert(io.open(dir .. "/old.bmp", "wb"))
f:write("precious old image")
f:close()
function CallBack(line)
  if line == "ToBMP:%" .. at then os.exit(status) end
end
local palette = {{0, 0, 0}, {255, 255, 255}}
local img = LBitmap.new(1200, 900, format, 72, format == 8 and palette or nil)
ToBMP(img, dir .. "/" .. name)
print("exit_in_callback: ToBMP returned")
os.exit(99)
