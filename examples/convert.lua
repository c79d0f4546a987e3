-- convert.lua: converts BMP files with the BMP plug-in, without writing Lua.
--   ozu-host examples/convert.lua IN.bmp OUT.bmp [rgb|gray|mono|asis]
--   ozu-host examples/convert.lua IN_FOLDER OUT_FOLDER [rgb|gray|mono|asis]
-- rgb writes 24-bit colour, gray 8-bit grey, mono 1-bit black and white,
-- asis (the default) the image as it was read. OUT may be a folder in the
-- file form; in the folder form it is created when missing, and every .bmp
-- file of IN_FOLDER is converted into it under the same name.
-- A file whose read or write was cancelled (Ctrl-C, ozu-cancel) counts as
-- cancelled, not as failed.
-- Exit status: 0 when everything was converted, 1 when a file failed, 2 on a
-- usage error, 3 when files were cancelled and none failed.

local USAGE = [[
usage: ozu-host convert.lua IN.bmp OUT.bmp [rgb|gray|mono|asis]
       ozu-host convert.lua IN_FOLDER OUT_FOLDER [rgb|gray|mono|asis]
  rgb   24-bit colour        gray  8-bit grey
  mono  1-bit black/white    asis  as read (the default)
]]

local CONVERSIONS = {
  rgb = function(img) return img:torgb() end,
  gray = function(img) return img:togray() end,
  mono = function(img) return img:tomono() end,
  asis = function(img) return img end,
}

local function usage_error(message)
  io.stderr:write("convert: " .. message .. "\n" .. USAGE)
  os.exit(2)
end

local function is_folder(path)
  -- Opening "path/." works for a folder only; Lua 5.1 has no stat.
  local f = io.open(path .. "/.", "r")
  if f then f:close() end
  return f ~= nil
end

local function shell_quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

local function bmp_files(dir)
  local list = io.popen("ls -1A -- " .. shell_quote(dir))
  local names = {}
  for name in list:lines() do
    if name:lower():match("%.bmp$") and not is_folder(dir .. "/" .. name) then names[#names + 1] = name end
  end
  list:close()
  table.sort(names)
  return names
end

local function basename(path) return path:match("([^/]*)/*$") end

-- The last status line of the plug-in tells a cancelled call (NAME:FALSE)
-- from a failed one; the CallBack in place still gets every line.
local last_status
local shown = CallBack
function CallBack(line)
  last_status = line
  if shown then return shown(line) end
end

local function was_cancelled() return last_status ~= nil and last_status:match(":FALSE$") ~= nil end

-- Converts one file; prints what happened. "done", "cancelled" or "failed".
local function convert(input, output, mode)
  last_status = nil
  local img = FromBMP(input)
  if img == nil then
    if was_cancelled() then
      io.stderr:write("convert: cancelled reading " .. input .. "\n")
      return "cancelled"
    end
    io.stderr:write("convert: cannot read " .. input .. " as BMP\n")
    return "failed"
  end
  local ok, converted = pcall(CONVERSIONS[mode], img)
  if not ok then
    io.stderr:write(("convert: cannot make %s from %s: %s\n"):format(mode, input, tostring(converted)))
    return "failed"
  end
  last_status = nil
  if not ToBMP(converted, output) then
    if was_cancelled() then
      io.stderr:write("convert: cancelled writing " .. output .. "\n")
      return "cancelled"
    end
    io.stderr:write("convert: cannot write " .. output .. "\n")
    return "failed"
  end
  print(("convert: %s -> %s (%s)"):format(input, output, mode))
  return "done"
end

local EXIT = {done = 0, failed = 1, cancelled = 3}

local input, output, mode = arg[1], arg[2], arg[3] or "asis"
if input == nil or output == nil or arg[4] ~= nil then usage_error("needs IN and OUT, and at most a mode") end
if CONVERSIONS[mode] == nil then usage_error("unknown mode " .. mode) end

if not is_folder(input) then
  if is_folder(output) then output = output .. "/" .. basename(input) end
  os.exit(EXIT[convert(input, output, mode)])
end

-- os.execute answers 0 in Lua 5.1 and true where 5.2's rules are on (LuaJIT may have them).
local function run(command)
  local status = os.execute(command)
  return status == 0 or status == true
end

if not is_folder(output) and not run("mkdir -p -- " .. shell_quote(output)) then
  io.stderr:write("convert: cannot create the folder " .. output .. "\n")
  os.exit(1)
end
local names = bmp_files(input)
if #names == 0 then
  io.stderr:write("convert: no .bmp files in " .. input .. "\n")
  os.exit(1)
end
local count = {done = 0, failed = 0, cancelled = 0}
for _, name in ipairs(names) do
  local outcome = convert(input .. "/" .. name, output .. "/" .. name, mode)
  count[outcome] = count[outcome] + 1
  -- The images' pixels lie outside Lua's heap, where the collector does not
  -- look: freed here, each file's memory serves the next.
  collectgarbage()
end
local cancelled = count.cancelled > 0 and (", %d cancelled"):format(count.cancelled) or ""
print(("convert: %d of %d files converted into %s%s"):format(count.done, #names, output, cancelled))
os.exit(count.failed > 0 and 1 or (count.cancelled > 0 and 3 or 0))
