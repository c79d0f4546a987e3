-- signals.lua DIR PLAN: one 24-bit write into DIR per call of PLAN, each
-- over a file that holds "old N". Calls are separated by commas; a call's
-- signals (INT+INT, TERM, "-" for none) are sent to this host at the call's
-- first status line, as a terminal or a service manager would, or at its
-- outcome line, after its last poll, with "OK:" before them. A plan item
-- "@SIG" sends SIG between calls; a first item "catch" runs each call under
-- pcall and prints the error it caught. Prints the process id, what each
-- write answered with its last status line, then "end".
local dir, plan = arg[1], arg[2]
local pid = io.open("/proc/self/stat"):read("*n")
print("pid " .. pid)
io.stdout:flush()

local wait_until_taken = dofile(arg[0]:match("^(.*/)") .. "signal_taken.lua")

-- io.popen, not os.execute: system() would ignore SIGINT meanwhile.
local function send(signal)
  io.popen("kill -" .. signal .. " " .. pid):close()
  wait_until_taken()
end

-- Taken is not yet handled (the handler may run on another thread, or
-- later under a sanitizer): once it has been, the host starts no call.
local small = dir .. "/out0.bmp"
assert(ToBMP(LBitmap.new(8, 8, 3, 72), small))
local function wait_until_handled()
  while pcall(FromBMP, small) do end
end

local queue, last, at_outcome = {}, nil, false
function CallBack(line)
  if #queue == 0 then
    last = line
    return
  end
  if at_outcome and line:find(":%", 1, true) then
    last = line
    return
  end
  local signals = queue
  queue = {}
  for i, signal in ipairs(signals) do
    send(signal)
    -- The first of a call's signals asks it to stop; wait until it has.
    if i == 1 and signal ~= "QUIT" then wait_until_handled() end
  end
  last = line
end

local catch = plan:match("^catch,") ~= nil
if catch then plan = plan:sub(7) end

local n = 0
for item in plan:gmatch("[^,]+") do
  if item:sub(1, 1) == "@" then
    send(item:sub(2))
  else
    n = n + 1
    queue = {}
    at_outcome = item:sub(1, 3) == "OK:"
    if at_outcome then item = item:sub(4) end
    if item ~= "-" then for signal in item:gmatch("[^+]+") do queue[#queue + 1] = signal end end
    local path = dir .. "/out" .. n .. ".bmp"
    local file = io.open(path, "w")
    file:write("old " .. n)
    file:close()
    last = nil
    local ok, result = pcall(ToBMP, LBitmap.new(3000, 3000, 3, 72), path)
    if ok then
      print("call " .. n .. " " .. tostring(result) .. " " .. tostring(last))
    elseif catch then
      print("call " .. n .. " caught " .. tostring(result))
    else
      error(result, 0)
    end
    io.stdout:flush()
  end
end
print("end")
