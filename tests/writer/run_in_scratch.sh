#!/usr/bin/env bash
# run_in_scratch.sh HOST SCRIPT [ARGS...]: runs a host script with a fresh
# scratch folder as its working directory and first argument; the folder is
# removed afterwards. The script's exit status is the test's.
set -uo pipefail
host=$1 script=$2
shift 2
dir=$(mktemp -d "${TMPDIR:-/tmp}/ozu-writer-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
"$host" "$script" "$dir" "$@"
