#!/bin/sh
# Checks the assembled payload: exact layout, file modes, the three copies of
# the binary, and what the binary exports and links.
# Usage: payload_test.sh <payload dir> <bundle source dir>
payload=$1
src=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

[ -d "$payload" ] || { echo "FAIL: no payload at $payload" >&2; exit 1; }

expected='.
./Tavik.clap
./Tavik.lv2
./Tavik.lv2/dsp.ttl
./Tavik.lv2/libTavik.so
./Tavik.lv2/manifest.ttl
./Tavik.lv2/ui.ttl
./Tavik.vst3
./Tavik.vst3/Contents
./Tavik.vst3/Contents/Resources
./Tavik.vst3/Contents/Resources/moduleinfo.json
./Tavik.vst3/Contents/x86_64-linux
./Tavik.vst3/Contents/x86_64-linux/Tavik.so'
actual=$(cd "$payload" && find . | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "layout differs:
$actual"

# Symlinks would not survive zipping as the files they point to.
links=$(find "$payload" -type l)
[ -z "$links" ] || fail "symlinks in the payload: $links"

check_mode() { # path type mode
  if [ "$2" = d ] && [ ! -d "$payload/$1" ]; then fail "$1 is not a folder"; return; fi
  if [ "$2" = f ] && [ ! -f "$payload/$1" ]; then fail "$1 is not a file"; return; fi
  mode=$(stat -c %a "$payload/$1")
  [ "$mode" = "$3" ] || fail "$1 has mode $mode, expected $3"
}
for d in . Tavik.lv2 Tavik.vst3 Tavik.vst3/Contents \
         Tavik.vst3/Contents/Resources Tavik.vst3/Contents/x86_64-linux; do
  check_mode "$d" d 755
done
for f in Tavik.clap Tavik.lv2/libTavik.so Tavik.vst3/Contents/x86_64-linux/Tavik.so; do
  check_mode "$f" f 755
done
for f in Tavik.lv2/manifest.ttl Tavik.lv2/ui.ttl Tavik.lv2/dsp.ttl \
         Tavik.vst3/Contents/Resources/moduleinfo.json; do
  check_mode "$f" f 644
done

lib="$payload/Tavik.lv2/libTavik.so"
for copy in Tavik.clap Tavik.vst3/Contents/x86_64-linux/Tavik.so; do
  cmp -s "$lib" "$payload/$copy" || fail "$copy is not the same binary as libTavik.so"
done
for f in manifest.ttl ui.ttl dsp.ttl; do
  cmp -s "$src/$f" "$payload/Tavik.lv2/$f" || fail "Tavik.lv2/$f is stale"
done
cmp -s "$src/moduleinfo.json" "$payload/Tavik.vst3/Contents/Resources/moduleinfo.json" \
  || fail "moduleinfo.json is stale"

if command -v readelf >/dev/null 2>&1; then
  exports=$(readelf --dyn-syms -W "$lib" |
    awk '$5 != "LOCAL" && $7 != "UND" && $8 != "" && $1 ~ /^[0-9]+:$/ { print $8 }' |
    sed 's/@.*//' | LC_ALL=C sort)
  [ "$exports" = "lv2_descriptor
lv2ui_descriptor" ] || fail "exported symbols are not exactly the two entry points:
$exports"
  readelf -d "$lib" | grep -q SONAME && fail "libTavik.so carries a SONAME"
  readelf -d "$lib" | grep -q 'NEEDED.*libX11\.so' || fail "libTavik.so does not link libX11"
  readelf -d "$lib" | grep -q 'NEEDED.*libstdc++' && fail "libTavik.so pulls in libstdc++"
else
  echo "note: readelf missing, symbol checks not run"
fi

[ "$fails" -eq 0 ] || exit 1
echo "payload ok"
