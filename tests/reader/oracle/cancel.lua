-- FromBMP on arg[1]; on the first progress line the script waits for a line
-- on standard input, which the test sends once it has asked this process to
-- stop. Prints every status line and what FromBMP returned.
local waiting = true
function CallBack(line)
  io.stdout:write(line, "\n")
  io.stdout:flush()
  if waiting and line:find(":%", 1, true) then
    waiting = false
    io.stdin:read("*l")
  end
end
local results = {FromBMP(arg[1])}
io.stdout:write("results ", #results, " ", tostring(results[1]), "\n")
