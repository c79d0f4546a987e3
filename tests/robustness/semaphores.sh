# Sourced by the robustness runners. The reference host creates its
# cancellation set at start and removes it on the way out, but a process
# that is killed, or a set made under another working directory, stays
# behind; the runners remove any set of their folder they find.

# ftok(DIR, ID) as glibc forms it: low 16 bits of the inode, low 8 bits of
# the device, low 8 bits of the id. Without ID: the folder's part alone.
semaphore_key() {
  local ino dev
  ino=$(stat -c %i "$1") dev=$(stat -c %d "$1")
  echo $(( (ino & 0xffff) | ((dev & 0xff) << 16) | ((${2:-0} & 0xff) << 24) ))
}

# "key semid" of every set whose key has the folder part, one per line.
folder_semaphore_sets() {
  local part key semid rest
  part=$(semaphore_key "$1")
  while read -r key semid rest; do
    [[ $key =~ ^-?[0-9]+$ ]] || continue
    key=$(( key & 0xffffffff ))
    [ $(( key & 0xffffff )) -eq "$part" ] && echo "$key $semid"
  done < /proc/sysvipc/sem
}

# Sets of the folder that are not in the earlier listing given as $2 (sets
# already there were left by older processes whose folder had the same inode).
new_semaphore_sets() {
  folder_semaphore_sets "$1" | grep -vxF -e "${2:-none}" || true
}

remove_semaphore_sets() {
  local key semid
  while read -r key semid; do
    [ -n "$semid" ] && { ipcrm -s "$semid" 2>/dev/null || true; }
  done <<< "$1"
}
