#!/usr/bin/env bash
# run_soak.sh HOST CANCEL SCRIPT COUNT [SLACK_MIB|none]: the soak script in a
# scratch folder, with ozu-cancel raising requests at random moments from a
# second process. Afterwards at most one new semaphore set may exist for the
# host's process and folder, its own; it is removed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/semaphores.sh"
host=$1 cancel=$2 script=$3 count=$4 slack=${5:-4}
dir=$(mktemp -d "${TMPDIR:-/tmp}/ozu-soak-XXXXXX") || exit 1
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir" || exit 1
mkdir files
before=$(folder_semaphore_sets "$dir")

"$host" "$script" "$dir/files" "$count" "$slack" > host.out 2>host.err &
pid=$!
requests=0
while kill -0 "$pid" 2>/dev/null; do
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  "$cancel" "$pid" >/dev/null 2>&1 && requests=$((requests + 1))
done
wait "$pid"
rc=$?
cat host.out
[ $rc -ne 0 ] && { grep -v '^Error:##' host.err | head -50; }
echo "soak: $requests cancellation requests raised"

# New sets of this folder: at most one, and it must be the host's own (keyed
# by its process id); all are removed.
new=$(new_semaphore_sets "$dir" "$before")
count=$(grep -c . <<< "$new")
echo "soak: $count new semaphore set(s) for the folder"
own=$(semaphore_key "$dir" "$pid")
while read -r key semid; do
  [ -n "$key" ] && [ "$key" -ne "$own" ] && { echo "soak: a new semaphore set (key $key) is not the host's"; rc=1; }
done <<< "$new"
[ "$count" -gt 1 ] && { echo "soak: more than one semaphore set for one process and folder"; rc=1; }
remove_semaphore_sets "$new"
exit $rc
