-- Shared by the robustness scripts: status lines recorded instead of
-- printed, and checks that count failures instead of stopping at the first.
local M = {failures = 0}

local lines = {}
function CallBack(line) lines[#lines + 1] = line end

-- The status lines sent since the last call, progress lines left out.
function M.take_lines()
    local out = {}
    for _, l in ipairs(lines) do
        if not l:find(":%%") then out[#out + 1] = l end
    end
    lines = {}
    return out
end

function M.check(cond, what)
    if not cond then
        M.failures = M.failures + 1
        io.stderr:write("FAILED: ", what, "\n")
    end
    return cond
end

-- The status lines since the last call are exactly `expected`.
function M.lines_are(expected, what)
    local got = M.take_lines()
    local same = #got == #expected
    for i = 1, #expected do same = same and got[i] == expected[i] end
    return M.check(same, what .. ": status lines {" .. table.concat(got, ", ") .. "}, expected {" ..
                   table.concat(expected, ", ") .. "}")
end

function M.exists(path)
    local f = io.open(path, "rb")
    if f then f:close() end
    return f ~= nil
end

function M.finish(name)
    if M.failures ~= 0 then error(name .. ": " .. M.failures .. " checks failed", 0) end
    print(name .. ": all checks passed")
end

return M
