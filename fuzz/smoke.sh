#!/usr/bin/env bash
# One short libFuzzer run: smoke.sh BINARY WORKDIR RUNS SEEDDIR REGRESSIONDIR -- [libFuzzer flags]
# New inputs go to WORKDIR/corpus (emptied first); a crash input is written to
# WORKDIR as crash-<sha1>: copy it to fuzz/regressions/<target>/ to keep it.
set -euo pipefail
bin=$1 work=$2 runs=$3 seeds=$4 regressions=$5
shift 5
[ "${1:-}" = "--" ] && shift
rm -rf "$work"
mkdir -p "$work/corpus"
dirs=("$work/corpus" "$seeds")
[ -d "$regressions" ] && dirs+=("$regressions")
cd "$work"
exec "$bin" -runs="$runs" -seed=1 -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$work/" \
  "$@" "${dirs[@]}"
