-- The host's own part: arg, the default CallBack, the registered globals.
print("arg0=" .. arg[0] .. " arg1=" .. tostring(arg[1]) .. " n=" .. select("#", ...) .. " first=" .. tostring((...)))
for _, name in ipairs({"IsBMP", "FromBMP", "ToBMP", "CallBack"}) do
  assert(type(_G[name]) == "function", name .. " is not a function")
end
assert(type(LBitmap) == "table" and type(LBitmap.new) == "function")
assert(debug.getregistry().LBitmap == getmetatable(LBitmap.new(8, 8, 5)))
CallBack("FromBMP:%40")
CallBack("FromBMP:OK")
