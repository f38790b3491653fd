#!/bin/sh
# Checks the assembled payload: exact layout, file modes, and what each
# format's own binary exports and links.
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
vst3="$payload/Tavik.vst3/Contents/x86_64-linux/Tavik.so"
clap="$payload/Tavik.clap"
# Each format has a binary of its own, not a copy of another's.
cmp -s "$lib" "$vst3" && fail "the VST3 binary is a copy of libTavik.so"
cmp -s "$lib" "$clap" && fail "Tavik.clap is a copy of libTavik.so"
cmp -s "$vst3" "$clap" && fail "Tavik.clap is a copy of the VST3 binary"
for f in manifest.ttl ui.ttl dsp.ttl; do
  cmp -s "$src/$f" "$payload/Tavik.lv2/$f" || fail "Tavik.lv2/$f is stale"
done
cmp -s "$src/moduleinfo.json" "$payload/Tavik.vst3/Contents/Resources/moduleinfo.json" \
  || fail "moduleinfo.json is stale"

exports_of() {
  readelf --dyn-syms -W "$1" |
    awk '$5 != "LOCAL" && $7 != "UND" && $8 != "" && $1 ~ /^[0-9]+:$/ { print $8 }' |
    sed 's/@.*//' | LC_ALL=C sort | tr '\n' ' '
}
if command -v readelf >/dev/null 2>&1; then
  # binary, then exactly what it must export
  while read -r path want; do
    got=$(exports_of "$payload/$path")
    [ "$got" = "$want " ] || fail "$path does not export exactly $want: $got"
    readelf -d "$payload/$path" | grep -q SONAME && fail "$path carries a SONAME"
  done <<EOF
Tavik.lv2/libTavik.so lv2_descriptor lv2ui_descriptor
Tavik.clap clap_entry
Tavik.vst3/Contents/x86_64-linux/Tavik.so GetPluginFactory ModuleEntry ModuleExit
EOF
  readelf -d "$lib" | grep -q 'NEEDED.*libX11\.so' || fail "libTavik.so does not link libX11"
  for f in "$lib" "$clap"; do
    readelf -d "$f" | grep -q 'NEEDED.*libstdc++' && fail "${f#"$payload"/} pulls in libstdc++"
  done
  readelf -d "$clap" | grep -q 'NEEDED.*libX11' && fail "Tavik.clap links libX11, yet has no editor"
else
  echo "note: readelf missing, symbol checks not run"
fi

[ "$fails" -eq 0 ] || exit 1
echo "payload ok"
