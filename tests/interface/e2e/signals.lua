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

-- kill has returned, but the handler may not have run yet on a busy machine.
local function wait_until_taken()
  for _ = 1, 100000 do
    local file = io.open("/proc/self/status")
    local status = file:read("*a")
    file:close()
    local pending = status:match("ShdPnd:%s*(%x+)")
    if pending == nil or tonumber(pending, 16) == 0 then return end
  end
end

-- io.popen, not os.execute: system() would ignore SIGINT meanwhile.
local function send(signal)
  io.popen("kill -" .. signal .. " " .. pid):close()
  wait_until_taken()
end

local queue, last, at_outcome = {}, nil, false
function CallBack(line)
  last = line
  if at_outcome and line:find(":%", 1, true) then return end
  for _, signal in ipairs(queue) do send(signal) end
  queue = {}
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
