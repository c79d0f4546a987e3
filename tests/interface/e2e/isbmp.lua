-- IsBMP through the real host on files made here. arg[1]: a scratch folder.
local dir = assert(arg[1], "usage: isbmp.lua DIR")

local function write(name, bytes)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

-- "BM" and a 40-byte information header, every value 0.
local header = "BM" .. string.rep("\0", 12) .. "\40" .. string.rep("\0", 39)
local cases = {
  {write("good.bmp", header .. "pixels"), true},
  {write("exact.bmp", header), true},
  {write("short.bmp", header:sub(1, 53)), false},
  {write("png.bmp", "\137PNG\r\n\26\n" .. string.rep("\0", 60)), false},
  {write("empty.bmp", ""), false},
  {dir .. "/missing.bmp", false},
  {dir, false},
}
for _, c in ipairs(cases) do
  local n = select("#", IsBMP(c[1]))
  local answer = IsBMP(c[1])
  if n ~= 1 or answer ~= c[2] then
    error(("IsBMP(%s): %d results, %s; expected %s"):format(c[1], n, tostring(answer), tostring(c[2])))
  end
end
-- The last argument is the path.
assert(IsBMP(dir .. "/missing.bmp", cases[1][1]) == true)
assert(IsBMP() == false)
print("isbmp: " .. #cases .. " files checked")
