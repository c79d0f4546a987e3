#!/usr/bin/env bash
# recipes.sh DOC SAMPLE PREFIX
# recipes.sh DOC SAMPLE --install CMAKE BUILD_DIR
# Runs the recipes of DOC (docs/embedding.md) against the ozu tree installed
# under PREFIX (or installed from BUILD_DIR into a scratch prefix first),
# each in a scratch folder of its own, exactly as the page gives them: the
# minimal host built with CMake and with pkg-config and run on SAMPLE (a
# 48 x 32 24-bit BMP file), then the plain lua5.1 and luajit loading the
# plug-in with the page's package.loadlib lines; and the entry point's
# header compiled on its own. Prints one line a check and
# "N passed, N failed".
set -uo pipefail
doc=$1 sample=$2
limit=120  # seconds for any one recipe or program

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ozu-recipes-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
if [ "$3" = --install ]; then
  prefix=$scratch/prefix
  timeout "$limit" "$4" --install "$5" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; echo "0 passed, 1 failed"; exit 1; }
else
  prefix=$3
fi
passed=0 failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() {
  echo "FAILED: $1"
  [ -f "$2" ] && sed 's/^/    /' "$2"
  failed=$((failed + 1))
}

# block HEADING LANG [N]: the Nth (default first) fenced LANG block after the
# line HEADING, as the page has it.
block() {
  awk -v heading="$1" -v fence="\`\`\`$2" -v want="${3:-1}" '
    $0 == heading { under = 1; next }
    under && !inside && $0 == fence { inside = 1; n++; next }
    inside && $0 == "```" { inside = 0; if (n == want) exit; next }
    inside && n == want { print }
  ' "$doc"
}

# folder NAME: a fresh folder with the sample and the script the recipes run.
folder() {
  local dir="$scratch/$1"
  mkdir -p "$dir"
  cp "$sample" "$dir/in.bmp"
  cat >"$dir/script.lua" <<'LUA'
local image = FromBMP("in.bmp")
print(image:size())
print(ToBMP(image, "out.bmp"))
LUA
  echo "$dir"
}

# A host the recipe made ran the script: the image's size, the write's
# result, and a copy of the sample's size.
check_host_run() {
  local name=$1 dir=$2
  if grep -qx "$(printf '48\t32')" "$dir/log" && grep -qx true "$dir/log" &&
     [ "$(stat -c %s "$dir/out.bmp" 2>/dev/null)" = "$(stat -c %s "$dir/in.bmp")" ]; then
    pass "$name"
  else
    fail "$name: the host did not read and write the sample" "$dir/log"
  fi
}

run_recipe() {
  local name=$1 heading=$2 dir text
  text=$(block "$heading" sh)
  if [ -z "$text" ]; then
    fail "$name: no sh block under \"$heading\" in $doc" /dev/null
    return
  fi
  dir=$(folder "$name")
  if (cd "$dir" && OZU_PREFIX="$prefix" timeout "$limit" sh -ec "$text") >"$dir/log" 2>&1; then
    check_host_run "$name recipe" "$dir"
  else
    fail "$name recipe failed (exit $?)" "$dir/log"
  fi
}

# The entry point's header stands alone in C and C++, and its type is Lua's
# lua_CFunction, as package.loadlib takes it.
dir="$scratch/header"
mkdir -p "$dir"
cat >"$dir/entry.c" <<'C'
#include <ozu_BMP.h>
#include <lua.h>
#include <string.h>
static lua_CFunction as_lua = (ozu_register_in_engine_fn)0;
static ozu_register_in_engine_fn entry = register_in_engine;
int same_name(void) { return strcmp(OZU_BMP_ENTRY_POINT, "register_in_engine") == 0 && as_lua == 0 && entry != 0; }
C
cp "$dir/entry.c" "$dir/entry.cpp"
pc_path="$prefix/lib/pkgconfig:$prefix/lib/$(c++ -print-multiarch)/pkgconfig"
if (cd "$dir" && cflags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags ozu) &&
    timeout "$limit" cc -std=c99 -Wall -Wextra -pedantic -Werror=incompatible-pointer-types -Werror $cflags -c entry.c &&
    timeout "$limit" c++ -std=c++17 -Wall -Wextra -pedantic -Werror $cflags -c entry.cpp) >"$dir/log" 2>&1; then
  pass "ozu_BMP.h in C and C++, its type lua_CFunction"
else
  fail "ozu_BMP.h in C and C++, its type lua_CFunction" "$dir/log"
fi

run_recipe cmake "### With CMake"
run_recipe pkg-config "### With pkg-config"

# The plug-in's path in the page is that of the default install; the page
# says it is pkg-config's plugindir of the tree at hand.
documented_plugin=/usr/local/lib/ozu/plugins/libozu_BMP.so
plugindir=$(PKG_CONFIG_PATH=$pc_path pkg-config --variable=plugindir ozu)
lua_block() {
  local text
  text=$(block "## In the plain interpreter" lua "$1")
  case $text in
    *"\"$documented_plugin\""*) printf '%s\n' "${text//$documented_plugin/$plugindir/libozu_BMP.so}" ;;
    *) return 1 ;;
  esac
}

for interpreter in lua5.1 luajit; do
  if ! command -v "$interpreter" >/dev/null; then
    fail "$interpreter is not installed" /dev/null
    continue
  fi
  dir=$(folder "$interpreter-loadlib")
  if ! lua_block 1 >"$dir/plain.lua"; then
    fail "$interpreter: the page's first lua block does not load $documented_plugin" /dev/null
    continue
  fi
  (cd "$dir" && timeout "$limit" "$interpreter" plain.lua) >"$dir/out" 2>"$dir/err"
  if [ $? -eq 0 ] && [ "$(cat "$dir/out")" = "$(printf 'registered - BMP plug-in\ntrue')" ] &&
     [ ! -s "$dir/err" ] && [ -s "$dir/out.bmp" ]; then
    pass "$interpreter: package.loadlib"
  else
    cat "$dir/err" >>"$dir/out"
    fail "$interpreter: package.loadlib" "$dir/out"
  fi

  # require through package.preload registers once.
  dir=$(folder "$interpreter-require")
  if ! lua_block 2 >"$dir/required.lua"; then
    fail "$interpreter: the page's second lua block does not load $documented_plugin" /dev/null
    continue
  fi
  printf 'print(type(IsBMP), type(FromBMP), type(ToBMP))\nprint(require("ozu_BMP"))\n' >>"$dir/required.lua"
  (cd "$dir" && timeout "$limit" "$interpreter" required.lua) >"$dir/out" 2>&1
  if [ $? -eq 0 ] &&
     [ "$(cat "$dir/out")" = "$(printf 'registered - BMP plug-in\nfunction\tfunction\tfunction\ntrue')" ]; then
    pass "$interpreter: require through package.preload"
  else
    fail "$interpreter: require through package.preload" "$dir/out"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
