-- CallBack mechanics through the real plug-in: whatever CallBack does, the
-- plug-in's calls return their results and leave the caller's values alone.
-- arg[1]: a scratch folder.
local dir = assert(arg[1], "usage: callback.lua DIR")
local missing = dir .. "/missing.bmp"

local seen = {}
local hosts = {
  nothing = function(line) seen[#seen + 1] = line end,
  ["a function"] = function(line)
    return function() seen[#seen + 1] = "coroutine " .. line; coroutine.yield(); seen[#seen + 1] = "never" end
  end,
  ["an error"] = function(line) seen[#seen + 1] = line; error("host CallBack fails") end,
  ["a number"] = function(line) seen[#seen + 1] = line; return 42 end,
}

local image = LBitmap.new(8, 8, 3)
for what, host in pairs(hosts) do
  CallBack = host
  seen = {}
  local a, b, c = "a", 2, {}
  local n = select("#", FromBMP(missing))
  assert(n == 0, what .. ": FromBMP on a missing file gave " .. n .. " results")
  local m = select("#", ToBMP(image, ""))
  local ok = ToBMP(image, "")
  assert(m == 1 and ok == false, what .. ": ToBMP without a path gave " .. m .. " results")
  assert(a == "a" and b == 2 and type(c) == "table", what .. ": locals changed")
  assert(#seen >= 1, what .. ": CallBack never ran")
  for _, line in ipairs(seen) do
    assert(line ~= "never", what .. ": the coroutine ran past its yield")
    assert(line:find("FAIL", 1, true), what .. ": unexpected line " .. line)
  end
  print(what .. ": " .. table.concat(seen, " | "))
end
assert(image:width() == 8)
print("callback: done")
