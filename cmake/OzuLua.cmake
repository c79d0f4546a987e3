# The plug-in is compiled against the Lua 5.1 API but takes the functions from
# its host, as Lua modules do: it names no Lua library. Programs that run a
# Lua state (the reference host, the tests, the benchmark) link ozu_lua.
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
add_library(ozu_lua_api INTERFACE)
target_include_directories(ozu_lua_api SYSTEM INTERFACE ${LUA51_INCLUDE_DIRS})

add_library(ozu_lua INTERFACE)
if(OZU_HOST_LUA STREQUAL "lua5.1")
  target_link_libraries(ozu_lua INTERFACE PkgConfig::LUA51)
elseif(OZU_HOST_LUA STREQUAL "luajit")
  pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
  target_link_libraries(ozu_lua INTERFACE PkgConfig::LUAJIT)
else()
  message(FATAL_ERROR "OZU_HOST_LUA must be 'lua5.1' or 'luajit'")
endif()
