-- release_during_write.lua DIR: a CallBack that calls the image's __gc by
-- hand while ToBMP writes that image (every format, at the first and the
-- last report). The write completes with the image's bytes; the release
-- happens when it has ended. Then a userdata that only wears the LBitmap
-- metatable is refused. Exits 1 on a failure.
local dir = arg[1]
local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
local check, read_all = checks.check, checks.read_all

local lines, on_line = {}, nil
function CallBack(line)
  lines[#lines + 1] = line
  if on_line then on_line(line) end
end

local function image(format) return checks.pattern_image(format, 333, 260, 5, 2) end

for _, format in ipairs({3, 5, 6, 8}) do
  for _, at in ipairs({"ToBMP:%10", "ToBMP:%100"}) do
    local what = "format " .. format .. " released at " .. at
    local reference = dir .. "/reference.bmp"
    check(ToBMP(image(format), reference) == true, what .. ": reference written")
    local img = image(format)
    on_line = function(line)
      if line == at then
        getmetatable(img).__gc(img)
        collectgarbage("collect")
        -- Scratch images reuse freed memory: a buffer freed too early shows.
        for _ = 1, 4 do image(format) end
      end
    end
    lines = {}
    local answer = ToBMP(img, dir .. "/out.bmp")
    on_line = nil
    check(answer == true, what .. ": answered " .. tostring(answer))
    check(lines[#lines] == "ToBMP:OK", what .. ": last line " .. tostring(lines[#lines]))
    check(read_all(dir .. "/out.bmp") == read_all(reference), what .. ": bytes differ")
    check(not pcall(img.width, img), what .. ": the image was not released after the write")
    lines = {}
    check(ToBMP(img, dir .. "/again.bmp") == false and lines[1] == "ToBMP:FAIL - no image source",
          what .. ": the released image was written again")
  end
end

-- A block with the metatable but no record in it.
if newproxy and debug and debug.setmetatable then
  local fake = newproxy(false)
  debug.setmetatable(fake, debug.getregistry().LBitmap)
  lines = {}
  local ok, answer = pcall(ToBMP, fake, dir .. "/fake.bmp")
  check(ok and answer == false, "ToBMP of a fake LBitmap: " .. tostring(ok) .. " " .. tostring(answer))
  check(lines[1] == "ToBMP:FAIL - no image source", "ToBMP of a fake LBitmap: line " .. tostring(lines[1]))
  check(read_all(dir .. "/fake.bmp") == nil, "ToBMP of a fake LBitmap made a file")
  check(not pcall(function() return fake:width() end), "a fake LBitmap answered width()")
  -- Its collection at the end must not take it for an image either.
  fake = nil
  collectgarbage("collect")
end

if checks.failures > 0 then
  io.stderr:write("release_during_write: " .. checks.failures .. " failures\n")
  os.exit(1)
end
print("release_during_write: every write completed")
