#!/usr/bin/env bash
# Format and lint checks of our C and C++ sources (.clang-format, .clang-tidy at the top).
#   tools/lint.sh format-check [--report-only]  every tracked source formatted as .clang-format says;
#                                               --report-only lists the files that are not, and passes
#   tools/lint.sh reformat                      rewrites every tracked source in that format
#   tools/lint.sh tidy BUILD_DIR                clang-tidy over the product code (codec/, plugin/, host/,
#                                               and Source/Include/ through them), with BUILD_DIR's
#                                               compile_commands.json; JOBS in parallel
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

tracked_sources() {
  git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
}

format_check() {
  local off
  # One file a call, so a file that is off is named (clang-format stops at its first).
  off=$(tracked_sources | xargs -0 -r -n 1 -P "$JOBS" sh -c \
          'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' sh | sort)
  [ -z "$off" ] && { echo "format: every tracked source follows .clang-format"; return 0; }
  echo "format: $(echo "$off" | wc -l) tracked sources do not follow .clang-format (tools/lint.sh reformat fixes them)"
  [ "${1:-}" = "--report-only" ] && return 0
  echo "$off" | sed 's/^/  /'
  return 1
}

tidy() {
  local build=$1 db
  db="$build/compile_commands.json"
  [ -f "$db" ] || { echo "tidy: no $db (configure $build first)" >&2; return 1; }
  # The product's translation units, as the build compiles them.
  python3 - "$db" "$(pwd)" >"$build/tidy-files.txt" <<'PY'
import json, os, sys
db, root = sys.argv[1], os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.split(os.sep)[0] in ("codec", "plugin", "host") and path not in seen:
        seen.add(path)
        print(path)
PY
  local log="$build/tidy.log"
  if xargs -r -n 1 -P "$JOBS" clang-tidy -p "$build" --quiet <"$build/tidy-files.txt" >"$log" 2>&1; then
    echo "tidy: $(wc -l <"$build/tidy-files.txt") product sources pass .clang-tidy"
    return 0
  fi
  grep -E '(warning|error):' "$log" | sort -u
  echo "tidy: findings above (whole output in $log)"
  return 1
}

case "${1:-}" in
  format-check) format_check "${2:-}" ;;
  reformat)
    # Twice: a braced table with a trailing comment settles only on the second pass.
    for pass in 1 2; do tracked_sources | xargs -0 -r -n 16 -P "$JOBS" clang-format -i; done
    ;;
  tidy) tidy "${2:?usage: tools/lint.sh tidy BUILD_DIR}" ;;
  *) sed -n '2,8p' "$0" >&2; exit 2 ;;
esac
