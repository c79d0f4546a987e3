-- The demo: reads every bundled sample with the BMP plug-in and writes four
-- versions of each (as read, grey, 1-bit, RGB) into the output folder.
--   ozu-host examples/demo.lua SAMPLES_DIR OUTPUT_DIR
-- A file that fails is reported and the demo goes on with the next one; at
-- the end it exits with status 1 if anything at all failed, so a broken
-- reader or writer does not pass unnoticed.
local samples, out = arg[1], arg[2]
if not samples or not out then
  io.stderr:write("usage: ozu-host demo.lua SAMPLES_DIR OUTPUT_DIR\n")
  os.exit(2)
end

local FORMAT_NAMES = {[3] = "24-bit RGB", [5] = "8-bit grey", [6] = "1-bit", [8] = "8-bit palette"}

local function shell_quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

local function bmp_files(dir)
  local list = io.popen("ls -1 -- " .. shell_quote(dir))
  if not list then return {} end
  local names = {}
  for name in list:lines() do
    if name:lower():match("%.bmp$") then names[#names + 1] = name end
  end
  list:close()
  table.sort(names)
  return names
end

local function describe(img)
  local colours = img:colors()
  local text = ("%dx%d, %s (format %d, %d bpp), %d dpi"):format(img:width(), img:height(),
    FORMAT_NAMES[img:format()] or "?", img:format(), img:bpp(), img:resolution())
  if colours > 0 then
    local shown = {}
    for i = 0, math.min(colours, 4) - 1 do shown[#shown + 1] = ("(%d,%d,%d)"):format(img:palette(i)) end
    text = text .. (", %d colours %s%s"):format(colours, table.concat(shown, " "), colours > 4 and " ..." or "")
  end
  return text
end

local CONVERSIONS = {
  {"asis", function(img) return img end},
  {"gray", function(img) return img:togray() end},
  {"mono", function(img) return img:tomono() end},
  {"rgb", function(img) return img:torgb() end},
}

local read_ok, writes_ok, writes = 0, 0, 0
local failures = {}
local names = bmp_files(samples)
if #names == 0 then
  io.stderr:write("demo: no .bmp files in " .. samples .. "\n")
  os.exit(1)
end

for _, name in ipairs(names) do
  local path = samples .. "/" .. name
  print(("== %s: IsBMP %s"):format(name, tostring(IsBMP(path))))
  local img = FromBMP(path)
  if img == nil then
    failures[#failures + 1] = name .. ": FromBMP failed"
  else
    read_ok = read_ok + 1
    print("   " .. describe(img))
    local stem = name:gsub("%.[^.]*$", "")
    for _, conv in ipairs(CONVERSIONS) do
      local target = ("%s/%s-%s.bmp"):format(out, stem, conv[1])
      writes = writes + 1
      local ok, converted = pcall(conv[2], img)
      if not ok then
        failures[#failures + 1] = ("%s: %s failed: %s"):format(name, conv[1], tostring(converted))
      elseif ToBMP(converted, target) then
        writes_ok = writes_ok + 1
        print(("   wrote %s (%s)"):format(target, describe(converted)))
      else
        failures[#failures + 1] = ("%s: ToBMP %s failed"):format(name, target)
      end
    end
  end
end

print(("== summary: %d of %d samples read, %d of %d files written to %s"):format(read_ok, #names, writes_ok,
  writes, out))
if #failures > 0 then
  for _, f in ipairs(failures) do print("   FAILED " .. f) end
  os.exit(1)
end
