-- Reads every file named on the command line with FromBMP and writes its
-- pixels as red, green, blue bytes, top row first, to <file>.rgb (preceded
-- by "width height\n"), or an empty <file>.fail when FromBMP gave nothing.
for i = 1, #arg do
  local path = arg[i]
  local b = FromBMP(path)
  if b == nil then
    io.open(path .. ".fail", "wb"):close()
  else
    local w, h, format = b:width(), b:height(), b:format()
    local colours = {}
    if format == 8 then
      for k = 0, b:colors() - 1 do
        local r, g, bl = b:palette(k)
        colours[k] = string.char(r, g, bl)
      end
    end
    local out = {w .. " " .. h .. "\n"}
    for y = 0, h - 1 do
      local row = {}
      for x = 0, w - 1 do
        if format == 3 then
          row[#row + 1] = string.char(b:pixel(x, y))
        else
          row[#row + 1] = colours[b:pixel(x, y)] or "\0\0\0"
        end
      end
      out[#out + 1] = table.concat(row)
    end
    local f = io.open(path .. ".rgb", "wb")
    f:write(table.concat(out))
    f:close()
  end
end
