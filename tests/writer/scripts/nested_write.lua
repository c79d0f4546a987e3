-- nested_write.lua DIR: ToBMP called from the CallBack of a running FromBMP
-- or ToBMP, every format inside every other. The inner write completes with
-- the bytes and progress lines of the same write on its own, and the outer
-- call goes on as if nothing had happened. Exits 1 on a failure; a hang is
-- caught by the test's time limit.
local dir = arg[1]
local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
local check, read_all = checks.check, checks.read_all

local lines, on_line = {}, nil
function CallBack(line)
  lines[#lines + 1] = line
  if on_line then on_line(line) end
end

local palette = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {90, 5, 250}}
local function image(format, width, height)
  local b = LBitmap.new(width, height, format, 72, format == 8 and palette or nil)
  for y = 0, height - 1, 7 do
    for x = 0, width - 1, 3 do
      if format == 3 then b:setpixel(x, y, x % 256, y % 256, (x + y) % 256)
      elseif format == 5 then b:setpixel(x, y, (x * y) % 256)
      elseif format == 6 then b:setpixel(x, y, (x + y) % 2)
      else b:setpixel(x, y, (x + y) % 4) end
    end
  end
  return b
end

-- A write on its own: its file, as the reference, and its lines.
local function alone(b, name)
  lines = {}
  check(ToBMP(b, dir .. "/" .. name) == true, name .. " written alone")
  return read_all(dir .. "/" .. name), lines
end

local function joined(...)
  local out = {}
  for _, list in ipairs({...}) do
    for _, l in ipairs(list) do out[#out + 1] = l end
  end
  return table.concat(out, ",")
end

local formats = {3, 5, 6, 8}
local inner_images, outer_images = {}, {}
for _, f in ipairs(formats) do
  inner_images[f] = image(f, 301, 230)
  outer_images[f] = image(f, 257, 400)
end

for _, outer in ipairs(formats) do
  local outer_bytes, outer_lines = alone(outer_images[outer], "outer_ref.bmp")
  for _, inner in ipairs(formats) do
    local what = "format " .. inner .. " inside format " .. outer
    local inner_bytes, inner_lines = alone(inner_images[inner], "inner_ref.bmp")
    for _, at in ipairs({"ToBMP:%10", "ToBMP:%100"}) do
      local nested, answer = false, nil
      lines = {}
      on_line = function(line)
        if line == at and not nested then
          nested = true
          answer = ToBMP(inner_images[inner], dir .. "/inner.bmp")
        end
      end
      local outer_answer = ToBMP(outer_images[outer], dir .. "/outer.bmp")
      on_line = nil
      local where = what .. " at " .. at
      check(nested and answer == true, where .. ": the inner write answered " .. tostring(answer))
      check(outer_answer == true, where .. ": the outer write answered " .. tostring(outer_answer))
      check(read_all(dir .. "/inner.bmp") == inner_bytes, where .. ": inner bytes differ")
      check(read_all(dir .. "/outer.bmp") == outer_bytes, where .. ": outer bytes differ")
      -- The inner lines come right after the line whose CallBack wrote it.
      local before, after = {}, {}
      for i, l in ipairs(outer_lines) do
        if i <= (at == "ToBMP:%10" and 1 or #outer_lines - 1) then before[#before + 1] = l else after[#after + 1] = l end
      end
      check(joined(lines) == joined(before, inner_lines, after),
            where .. ": lines " .. joined(lines) .. " instead of " .. joined(before, inner_lines, after))
    end
  end
end

-- Inside a read: a pipelined write from FromBMP's CallBack.
do
  local source = dir .. "/source.bmp"
  check(ToBMP(image(3, 500, 300), source) == true, "source written")
  for _, inner in ipairs({3, 8}) do
    local inner_bytes = alone(inner_images[inner], "inner_ref.bmp")
    local answer = nil
    on_line = function(line)
      if answer == nil and line:find("FromBMP:%", 1, true) then
        answer = ToBMP(inner_images[inner], dir .. "/inner.bmp")
      end
    end
    lines = {}
    local read = FromBMP(source)
    on_line = nil
    check(read ~= nil and lines[#lines] == "FromBMP:OK", "FromBMP with a write of format " .. inner .. " inside")
    check(answer == true, "format " .. inner .. " inside FromBMP answered " .. tostring(answer))
    check(read_all(dir .. "/inner.bmp") == inner_bytes, "format " .. inner .. " inside FromBMP: bytes differ")
    if read then check(read:width() == 500 and read:height() == 300, "FromBMP's image with a write inside") end
  end
end

if checks.failures > 0 then
  io.stderr:write("nested_write: " .. checks.failures .. " failures\n")
  os.exit(1)
end
print("nested_write: all nested writes completed")
