-- Times FromBMP or ToBMP inside the reference host, progress lines on.
--   ozu-host host_bench.lua read FILE RUNS
--   ozu-host host_bench.lua write INPUT OUT RUNS FORMAT WIDTH HEIGHT
--     (FORMAT 3, 5 or 6; the input is read with FromBMP, or, when that fails,
--     made blank with LBitmap.new)
--   ozu-host host_bench.lua loop FILE READS natural|collected
--     (READS reads as a script makes them, timed as one loop: natural, with
--     nothing between them; collected, with a full collection after each,
--     as a script that frees every image at once pays for it)
-- Around each call it prints "@@start" and "@@end", unbuffered; the benchmark
-- timestamps those lines as they arrive. The first call is a warm-up.
io.stdout:setvbuf("no")
local mode = ...
local args = {...}

local function timed(call)
  print("@@start")
  local result = call()
  print("@@end")
  return result
end

if mode == "loop" then
  local file, reads, kind = args[2], tonumber(args[3]), args[4]
  local collect = kind == "collected"
  print("@@start")
  for i = 1, reads do
    local image = FromBMP(file)
    if not image then print("@@fail FromBMP") return end
    if collect then
      image = nil
      collectgarbage()
    end
  end
  print("@@end")
elseif mode == "read" then
  local file, runs = args[2], tonumber(args[3])
  for i = 0, runs do
    local image = timed(function() return FromBMP(file) end)
    if not image then print("@@fail FromBMP") return end
    image = nil
    collectgarbage()
  end
else
  local input, out, runs, format = args[2], args[3], tonumber(args[4]), tonumber(args[5])
  local image = FromBMP(input)
  if image then
    if format == 5 then image = image:togray() elseif format == 6 then image = image:tomono() end
  else
    print("@@note blank input")
    image = LBitmap.new(tonumber(args[6]), tonumber(args[7]), format)
  end
  collectgarbage()
  for i = 0, runs do
    local ok = timed(function() return ToBMP(image, out) end)
    if not ok then print("@@fail ToBMP") return end
    os.remove(out)
  end
end
