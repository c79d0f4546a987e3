-- A script's natural loop of reads in the plain lua5.1 interpreter, with the
-- plug-in's own minimal image type:
--   lua5.1 plain_loop.lua PLUGIN FILE READS
-- prints "@@start" and "@@end" around the loop, unbuffered.
local plugin, file, reads = arg[1], arg[2], tonumber(arg[3])
local register = package.loadlib(plugin, "register_in_engine")
if not register then print("@@fail cannot load the plug-in") return end
register()
io.stdout:setvbuf("no")
print("@@start")
for i = 1, reads do
  local image = FromBMP(file)
  if not image then print("@@fail FromBMP") return end
end
print("@@end")
