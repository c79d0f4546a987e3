#!/usr/bin/env bash
# run_host.sh HOST SCRIPT [ARGS...]: runs a host script in a fresh scratch
# folder, which is its working directory and its first argument, and removes
# the folder and the host's semaphore set afterwards. The script's exit
# status is the test's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/semaphores.sh"
host=$1 script=$2
shift 2
dir=$(mktemp -d "${TMPDIR:-/tmp}/ozu-robust-XXXXXX") || exit 1
cleanup() { chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir" || exit 1
before=$(folder_semaphore_sets "$dir")
"$host" "$script" "$dir" "$@"
rc=$?
remove_semaphore_sets "$(new_semaphore_sets "$dir" "$before")"
exit $rc
