#!/usr/bin/env bash
# run_bombs.sh BUILDDIR: the robustness run of docs/robustness.md. Makes the
# embedded-stream bombs (ozu-make-bombs), reads each one through the host
# with its time and peak memory, then reads the slow ones again and asks
# the host to stop after a second (ozu-cancel), timing how soon it ends.
set -uo pipefail
build=$(cd "${1:?usage: run_bombs.sh BUILDDIR}" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/ozu-bombs-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cat >read.lua <<'LUA'
local last = ""
function CallBack(line) if not line:find("%%") then last = line end end
FromBMP(arg[1])
io.stderr:write(last .. "\n")
LUA
"$build/bin/ozu-make-bombs" "$dir"
echo
printf '%-44s %-22s %8s %10s\n' file outcome seconds 'peak MiB'
for f in "$dir"/*.bmp; do
  out=$( { /usr/bin/time -f 'TIME %e %M' "$build/bin/ozu-host" read.lua "$f" >/dev/null; } 2>&1 )
  line=$(grep -o 'FromBMP:[A-Z]*' <<<"$out" | tail -1)
  key=$(grep -o 'Error:##[a-z_]*##' <<<"$out" | head -1 | sed 's/Error://')
  read -r _ secs kib <<<"$(grep '^TIME' <<<"$out")"
  printf '%-44s %-22s %8s %10s\n' "$(basename "$f")" "$line ${key:-}" "$secs" "$((kib / 1024))"
done
echo
echo "Asked to stop 1 s after the start:"
for name in jpeg-arith-704-scans-16000x10000.bmp png-interlaced-40000x10000.bmp; do
  start=$(date +%s.%N)
  "$build/bin/ozu-host" read.lua "$dir/$name" >/dev/null 2>"$dir/cancel.log" &
  pid=$!
  sleep 1
  "$build/bin/ozu-cancel" "$pid" >/dev/null 2>&1
  wait "$pid"
  end=$(date +%s.%N)
  printf '%-44s %-16s ended %.2f s after the start\n' "$name" "$(tail -1 "$dir/cancel.log")" \
    "$(echo "$end - $start" | bc)"
done
