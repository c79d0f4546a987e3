-- script_checks.lua: what the writer's test scripts share. Load with
--   local checks = dofile((arg[0]:match("^(.*)/") or ".") .. "/script_checks.lua")
-- checks.check(ok, what) counts and reports a failure and returns ok;
-- checks.failures is the count; checks.read_all(path) is a file's bytes or nil.
local checks = {failures = 0}

function checks.check(ok, what)
  if not ok then
    checks.failures = checks.failures + 1
    io.stderr:write("FAILED: " .. what .. "\n")
  end
  return ok
end

function checks.read_all(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

return checks
