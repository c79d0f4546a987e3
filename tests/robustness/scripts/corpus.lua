-- Every file of a folder through the host: IsBMP, FromBMP and, for each image
-- read, ToBMP and FromBMP again. Each call ends in its status line and the
-- results that line promises; nothing crashes or hangs.
--   corpus.lua DIR SOURCE_FOLDER
local dir, source = arg[1], arg[2]
package.path = arg[0]:gsub("[^/]*$", "") .. "?.lua;" .. package.path
local t = require("check")
local check = t.check

local listing = io.popen("ls -A '" .. source .. "'")
local files, read, refused = 0, 0, 0
for name in listing:lines() do
    local path = source .. "/" .. name
    files = files + 1
    check(type(IsBMP(path)) == "boolean", name .. ": IsBMP gave no boolean")
    t.take_lines()
    local n = select("#", FromBMP(path))
    local image = FromBMP(path)
    local lines = t.take_lines()
    if image then
        read = read + 1
        check(n == 1 and lines[1] == "FromBMP:OK" and lines[2] == "FromBMP:OK", name .. ": read with " ..
              table.concat(lines, ", "))
        local copy = dir .. "/copy.bmp"
        check(ToBMP(image, copy) == true, name .. ": its image was not written")
        local back = FromBMP(copy)
        check(back ~= nil and back:width() == image:width() and back:height() == image:height(),
              name .. ": its copy does not read back")
        t.take_lines()
    else
        refused = refused + 1
        check(n == 0 and lines[1] == "FromBMP:FAIL" and lines[2] == "FromBMP:FAIL",
              name .. ": refused with " .. table.concat(lines, ", "))
    end
end
listing:close()
check(files > 0, "no files in " .. source)
print(string.format("corpus: %d files, %d read, %d refused", files, read, refused))
t.finish("corpus")
