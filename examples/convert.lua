-- convert.lua: converts BMP files with the BMP plug-in, without writing Lua.
--   ozu-host examples/convert.lua [--force] IN.bmp OUT.bmp [rgb|gray|mono|asis]
--   ozu-host examples/convert.lua [--force] IN... OUT_FOLDER [rgb|gray|mono|asis]
-- rgb writes 24-bit colour, gray 8-bit grey, mono 1-bit black and white,
-- asis (the default) the image as it was read (a black-and-white image, two
-- palette entries black and white, stays 1-bit). In the second form each IN
-- is a file, converted into OUT_FOLDER under its own name, or a folder,
-- whose every .bmp file is; OUT_FOLDER is created when missing. A
-- destination whose name does not end in .bmp is refused unless --force is
-- given: this writes BMP files only.
-- A failed file is reported by the host (which file, and why); a file whose
-- read or write was cancelled (ozu-cancel) counts as cancelled, not as
-- failed. Ctrl-C stops the run: it says how many files were done, and the
-- host ends as interrupted.
-- Exit status: 0 when everything was converted, 1 when a file failed, 2 on a
-- usage error, 3 when files were cancelled and none failed.

local USAGE = [[
usage: ozu-host convert.lua [--force] IN.bmp OUT.bmp [rgb|gray|mono|asis]
       ozu-host convert.lua [--force] IN... OUT_FOLDER [rgb|gray|mono|asis]
  rgb   24-bit colour        gray  8-bit grey
  mono  1-bit black/white    asis  as read (the default)
  IN may be a folder: its .bmp files are converted into OUT_FOLDER.
  --force  write also to a name that does not end in .bmp
]]

-- Two palette entries, black and white (in either order): what a 1-bit
-- black-and-white file reads as.
local function is_black_and_white(img)
  if img:format() ~= 8 or img:colors() ~= 2 then return false end
  local seen = {}
  for i = 0, 1 do
    local r, g, b = img:palette(i)
    if r ~= g or g ~= b or (r ~= 0 and r ~= 255) then return false end
    seen[r] = true
  end
  return seen[0] and seen[255]
end

local CONVERSIONS = {
  rgb = function(img) return img:torgb() end,
  gray = function(img) return img:togray() end,
  mono = function(img) return img:tomono() end,
  asis = function(img)
    if is_black_and_white(img) then return img:tomono() end
    return img
  end,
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
-- The host has already said why a read or a write failed.
local function convert(input, output, mode)
  last_status = nil
  local img = FromBMP(input)
  if img == nil then
    if was_cancelled() then
      io.stderr:write("convert: cancelled reading " .. input .. "\n")
      return "cancelled"
    end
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
    return "failed"
  end
  print(("convert: %s -> %s (%s)"):format(input, output, mode))
  return "done"
end

-- os.execute answers 0 in Lua 5.1 and true where 5.2's rules are on (LuaJIT may have them).
local function run(command)
  local status = os.execute(command)
  return status == 0 or status == true
end

local args, force = {}, false
for i = 1, #arg do
  if #args == 0 and (arg[i] == "--force" or arg[i] == "-f") then
    force = true
  else
    args[#args + 1] = arg[i]
  end
end
local mode = "asis"
if #args >= 3 and CONVERSIONS[args[#args]] then
  mode = table.remove(args)
elseif #args == 3 and args[2]:lower():match("%.bmp$") and args[3]:match("^%a+$") and not is_folder(args[3]) then
  -- IN.bmp OUT.bmp WORD: a mistyped mode far more often than a new folder
  -- (which "WORD/" names).
  usage_error("unknown mode " .. args[3])
end
if #args < 2 then usage_error("needs IN and OUT, and at most a mode") end
local output = table.remove(args)
local inputs = args
if #inputs > 1 and not is_folder(output) and output:lower():match("%.bmp$") then
  usage_error("needs a folder as the last argument for several inputs (" .. output .. " is a file name)")
end

-- What to convert: pairs of input and destination.
local jobs = {}
local into_folder = #inputs > 1 or is_folder(inputs[1]) or is_folder(output)
if not into_folder then
  jobs[1] = {inputs[1], output}
else
  for _, input in ipairs(inputs) do
    if is_folder(input) then
      local names = bmp_files(input)
      if #names == 0 then io.stderr:write("convert: no .bmp files in " .. input .. "\n") end
      for _, name in ipairs(names) do jobs[#jobs + 1] = {input .. "/" .. name, output .. "/" .. name} end
    else
      jobs[#jobs + 1] = {input, output .. "/" .. basename(input)}
    end
  end
  if #jobs == 0 then os.exit(1) end
end
if not force then
  for _, job in ipairs(jobs) do
    if not job[2]:lower():match("%.bmp$") then
      usage_error(job[2] .. " does not end in .bmp, and this writes BMP files only (--force writes it all the same)")
    end
  end
end
if into_folder and not is_folder(output) and not run("mkdir -p -- " .. shell_quote(output)) then
  io.stderr:write("convert: cannot create the folder " .. output .. "\n")
  os.exit(1)
end

local count = {done = 0, failed = 0, cancelled = 0}
for _, job in ipairs(jobs) do
  local ok, outcome = pcall(convert, job[1], job[2], mode)
  if not ok then
    -- Ctrl-C: say how far the run came, then let the host end as interrupted.
    if tostring(outcome):match("interrupted!$") then
      io.stderr:write(("convert: interrupted after %d of %d files\n"):format(count.done, #jobs))
    end
    error(outcome, 0)
  end
  count[outcome] = count[outcome] + 1
end
if into_folder then
  local cancelled = count.cancelled > 0 and (", %d cancelled"):format(count.cancelled) or ""
  print(("convert: %d of %d files converted into %s%s"):format(count.done, #jobs, output, cancelled))
end
os.exit(count.failed > 0 and 1 or (count.cancelled > 0 and 3 or 0))
