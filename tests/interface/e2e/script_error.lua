-- Fails on purpose, two calls deep, so the traceback has something to show.
local function inner() error("deliberate failure") end
local function outer() inner() end
print("before the error")
outer()
print("never printed")
