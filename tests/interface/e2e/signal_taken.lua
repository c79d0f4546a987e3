-- Returns a function that waits until no signal is pending for this
-- process: kill has returned, but on a busy machine the handler may not
-- have run yet. Bounded, so a signal that stays pending cannot hang a test.
return function()
  for _ = 1, 100000 do
    local file = io.open("/proc/self/status")
    local status = file:read("*a")
    file:close()
    local pending = status:match("ShdPnd:%s*(%x+)")
    if pending == nil or tonumber(pending, 16) == 0 then return end
  end
end
