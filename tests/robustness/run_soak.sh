#!/usr/bin/env bash
# run_soak.sh HOST CANCEL SCRIPT COUNT [SLACK_MIB]: the soak script in a
# scratch folder, with ozu-cancel raising requests at random moments from a
# second process. Afterwards exactly one semaphore set may exist for that
# folder, the host's own; it is removed.
set -uo pipefail
host=$1 cancel=$2 script=$3 count=$4 slack=${5:-4}
dir=$(mktemp -d "${TMPDIR:-/tmp}/ozu-soak-XXXXXX") || exit 1
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir" || exit 1
mkdir files
# ASan holds freed blocks back (its quarantine), which would hide the level
# that resident memory settles at; a use after free is still caught.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"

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

# ftok(dir, id): low 16 bits of the inode, low 8 of the device, low 8 of the id.
ino=$(stat -c %i "$dir") dev=$(stat -c %d "$dir")
ours=$(( (ino & 0xffff) | ((dev & 0xff) << 16) ))
sets=0
while read -r key semid _; do
  [[ $key =~ ^-?[0-9]+$ ]] || continue
  k=$(( key & 0xffffffff ))
  if [ $(( k & 0xffffff )) -eq "$ours" ]; then
    sets=$((sets + 1))
    if [ $(( k >> 24 )) -ne $(( pid & 0xff )) ]; then
      echo "soak: a semaphore set of this folder belongs to another process (key $k)"; rc=1
    fi
    ipcrm -s "$semid" 2>/dev/null || true
  fi
done < /proc/sysvipc/sem
echo "soak: $sets semaphore set(s) for the folder"
if [ "$sets" -gt 1 ]; then echo "soak: more than one semaphore set for one process and folder"; rc=1; fi
exit $rc
