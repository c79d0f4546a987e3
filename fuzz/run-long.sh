#!/usr/bin/env bash
# Long fuzz runs: every target for SECONDS, as many at once as there are cores,
# each keeping its corpus between runs; then source-based coverage of the
# codec reached by the corpora (when llvm-cov is installed).
#   fuzz/run-long.sh BUILDDIR [SECONDS]
# BUILDDIR is a fuzz build (clang, -DOZU_BUILD_FUZZ=ON -DOZU_SANITIZE=address).
# OZU_FUZZ_TARGETS="read write" runs only those targets.
# Crash inputs land in BUILDDIR/fuzz/long/<target>/: keep each one under
# fuzz/regressions/<target>/ so that every build replays it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-long.sh BUILDDIR [SECONDS]}" && pwd)
seconds=${2:-600}
jobs=${OZU_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a targets <<< "${OZU_FUZZ_TARGETS:-read is_bmp rle8 rle4 write embedded}"
long=$build/fuzz/long
mkdir -p "$long"

run_target() {
  local name=$1 dir=$long/$1
  mkdir -p "$dir/corpus"
  local dirs=("$dir/corpus" "$build/fuzz-seeds/$name")
  [ -d "$here/regressions/$name" ] && dirs+=("$here/regressions/$name")
  (cd "$dir" && "$build/bin/ozu-fuzz-$name" -max_total_time="$seconds" -print_final_stats=1 \
      -close_fd_mask=2 -artifact_prefix="$dir/" -dict="$here/bmp.dict" \
      -rss_limit_mb=1024 -malloc_limit_mb=32 -max_len=8192 -timeout=20 "${dirs[@]}" >"$dir/log" 2>&1) \
    && echo "$name: done" || echo "$name: FAILED (see $dir/log)"
}

running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

echo
printf '%-8s %14s %8s %8s %8s %s\n' target executions exec/s cov ft crashes
status=0
for name in "${targets[@]}"; do
  log=$long/$name/log
  execs=$(awk '/^stat::number_of_executed_units:/ {v = $2} END {print v}' "$log")
  speed=$(awk '/^stat::average_exec_per_sec:/ {v = $2} END {print v}' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  crashes=$(find "$long/$name" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  [ "$crashes" -ne 0 ] && status=1
  printf '%-8s %14s %8s %8s %8s %s\n' "$name" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
done

# Source-based coverage: the same targets built with clang's coverage mapping
# (no sanitizer) and run once over each corpus.
if command -v llvm-profdata >/dev/null && command -v llvm-cov >/dev/null && [ "${OZU_FUZZ_COVERAGE:-1}" = 1 ]; then
  cov_build=$build-coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S "$here/.." -B "$cov_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOZU_BUILD_FUZZ=ON -DOZU_BUILD_TESTS=OFF \
    -DOZU_SANITIZE= -DOZU_FUZZ_FEEDBACK=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$long/coverage-configure.log" 2>&1
  cmake --build "$cov_build" -j "$jobs" --target $(printf 'ozu-fuzz-%s ' "${targets[@]}") \
    >"$long/coverage-build.log" 2>&1
  rm -f "$long"/*.profraw
  objects=()
  for name in "${targets[@]}"; do
    dirs=("$long/$name/corpus" "$build/fuzz-seeds/$name")
    [ -d "$here/regressions/$name" ] && dirs+=("$here/regressions/$name")
    (cd "$long/$name" && LLVM_PROFILE_FILE="$long/$name.profraw" \
      "$cov_build/bin/ozu-fuzz-$name" -runs=0 -close_fd_mask=3 "${dirs[@]}" >/dev/null 2>&1) || true
    objects+=(-object "$cov_build/bin/ozu-fuzz-$name")
  done
  llvm-profdata merge -sparse "$long"/*.profraw -o "$long/coverage.profdata"
  echo
  echo "Source coverage of the codec by the corpora:"
  llvm-cov report "${objects[@]:1}" -instr-profile="$long/coverage.profdata" \
    "$here/../codec" | tee "$long/coverage.txt"
  echo "Per-line report: llvm-cov show ${objects[*]:1} -instr-profile=$long/coverage.profdata $here/../codec"
fi
exit $status
