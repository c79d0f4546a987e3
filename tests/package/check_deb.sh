#!/usr/bin/env bash
# check_deb.sh DEB SOURCE_DIR [--lintian]: what the Debian package holds and
# does, unpacked into a scratch folder (never installed): the programs, the
# plug-in in its plug-in folder under its one file name, the host libraries
# in their private folder, headers, CMake and pkg-config files, man pages
# compressed with gzip -9n, the copyright file and the changelog; the
# unpacked host runs a script, and docs/embedding.md's recipes work on the
# unpacked tree (tests/package/recipes.sh). With --lintian, lintian must
# report no error (warnings are printed). Prints "N passed, N failed".
set -uo pipefail
deb=$1 source=$2 lintian=${3:-}
limit=120
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ozu-deb-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
passed=0 failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() {
  echo "FAILED: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2"
  failed=$((failed + 1))
}
check() {  # check WHAT COMMAND...: passes when the command does
  local what=$1
  shift
  if "$@" >"$scratch/check.log" 2>&1; then pass "$what"; else fail "$what" "$scratch/check.log"; fi
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || c++ -print-multiarch)
lib=usr/lib/$multiarch
root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "cannot unpack $deb"; echo "0 passed, 1 failed"; exit 1; }
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$scratch/contents"

for path in usr/bin/ozu-host usr/bin/ozu-cancel \
    "$lib/ozu/plugins/libozu_BMP.so" "$lib/ozu/libozu_image.so.1" "$lib/ozu/libqvlog.so.1" \
    usr/include/ozu/ozu_BMP.h usr/include/ozu/LBitmap.h usr/include/ozu/BitmapBuffer.h \
    usr/include/ozu/OutputStuff.h usr/include/ozu/ProgressCallback.h \
    "$lib/cmake/ozu/ozuConfig.cmake" "$lib/pkgconfig/ozu.pc" \
    usr/share/man/man1/ozu-host.1.gz usr/share/man/man1/ozu-cancel.1.gz \
    usr/share/doc/ozu/copyright usr/share/doc/ozu/changelog.gz usr/share/doc/ozu/embedding.md \
    usr/share/doc/ozu/examples/minimal_host/minimal_host.cpp; do
  if grep -q " \./$path\$" "$scratch/contents"; then pass "holds /$path"; else fail "holds /$path"; fi
done
# Nothing of ours in the linker's own folders, nothing under /usr/local,
# every file root's.
check "no library of ours in /$lib itself" sh -c "! grep -E ' \./$lib/lib[^/]*\$' '$scratch/contents'"
check "nothing under /usr/local" sh -c "! grep ' \./usr/local' '$scratch/contents'"
check "every file owned by root" sh -c "! awk '\$2 != \"root/root\"' '$scratch/contents' | grep ."
check "the plug-in is one file, no version links" \
  sh -c "[ \$(grep -c '/plugins/libozu_BMP' '$scratch/contents') -eq 1 ]"
check "the plug-in's SONAME is its file name" sh -c \
  "readelf -d '$root/$lib/ozu/plugins/libozu_BMP.so' | grep -F 'Library soname: [libozu_BMP.so]'"
check "the copyright file is the licence" cmp "$root/usr/share/doc/ozu/copyright" "$source/LICENSE"
check "the changelog is NEWS" sh -c "gzip -dc '$root/usr/share/doc/ozu/changelog.gz' | cmp - '$source/NEWS'"
for gz in usr/share/man/man1/ozu-host.1.gz usr/share/doc/ozu/changelog.gz; do
  # gzip -n stores no name and no time: flags byte 0, time stamp 0.
  check "$gz compressed with gzip -9n" sh -c \
    "[ \"\$(od -An -tx1 -j3 -N5 '$root/$gz' | tr -d ' ')\" = 0000000000 ] && gzip -t '$root/$gz'"
done
version=$(dpkg-deb -f "$deb" Version)
check "the package's version is NEWS's release" sh -c "head -1 '$source/NEWS' | grep -F 'ozu ($version)'"

# The unpacked host finds the unpacked plug-in and libraries by itself.
mkdir -p "$scratch/run"
cp "$source/examples/samples/rgb24.bmp" "$scratch/run/in.bmp"
printf 'print(ToBMP(FromBMP("in.bmp"), "out.bmp"))\n' >"$scratch/run/write.lua"
(cd "$scratch/run" && timeout "$limit" "$root/usr/bin/ozu-host" write.lua) >"$scratch/host.log" 2>&1
if [ $? -eq 0 ] && grep -qx true "$scratch/host.log" && [ -s "$scratch/run/out.bmp" ]; then
  pass "the unpacked ozu-host runs a script"
else
  fail "the unpacked ozu-host runs a script" "$scratch/host.log"
fi

"$here/recipes.sh" "$source/docs/embedding.md" "$source/examples/samples/rgb24.bmp" "$root/usr" \
  >"$scratch/recipes.log" 2>&1
rc=$?
sed 's/^/  recipes: /' "$scratch/recipes.log" | grep -v ' passed, '
if [ $rc -eq 0 ]; then pass "docs/embedding.md's recipes on the unpacked tree"; else fail "docs/embedding.md's recipes on the unpacked tree"; fi

if [ "$lintian" = --lintian ]; then
  # Errors fail; warnings and the rest are shown.
  timeout 600 lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>&1
  rc=$?
  grep -v '^running with root privileges' "$scratch/lintian.log" | sed 's/^/  lintian: /'
  if [ $rc -eq 0 ]; then pass "lintian reports no error"; else fail "lintian reports no error"; fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
