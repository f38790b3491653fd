#!/usr/bin/env bash
# The shape a payload must have, checked from the product's name, and how it is packed: every
# problem named, other files in a bundle shipped, a format left out packed as an empty archive.
# Usage: payload_layout.sh <cmake/PayloadLayout.py> <the sample's payload folder>
set -u
layout=$1
sample=$2
name=$(sed -n 's/^name *= *//p' "$(dirname "$sample")/product.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A copy of the sample's payload, changed by the shell code given.
payload_with() { rm -rf "$work/p"; cp -r "$sample" "$work/p" && (cd "$work/p" && eval "$1"); }

echo "== each problem named"
# change | what the check must say
while IFS='|' read -r change expected; do
    payload_with "$change"
    if python3 "$layout" check "$work/p" "$name" 2>"$work/err"; then
        fail "accepted after: $change"
    elif ! grep -qF -- "$expected" "$work/err"; then
        fail "after '$change' it did not say '$expected': $(cat "$work/err")"
    else
        echo "  ok: $change -> $expected"
    fi
done <<EOF
rm $name.vst3/Contents/Resources/moduleinfo.json|missing file $name.vst3/Contents/Resources/moduleinfo.json
rm $name.vst3/Contents/x86_64-linux/$name.so|missing file $name.vst3/Contents/x86_64-linux/$name.so
rm $name.lv2/lib$name.so|missing file $name.lv2/lib$name.so
rm $name.lv2/manifest.ttl|missing file $name.lv2/manifest.ttl
sed -i 's/lv2:binary <[^>]*>/lv2:binary <..\/elsewhere.so>/' $name.lv2/manifest.ttl|names a binary outside the bundle: ../elsewhere.so
sed -i '/lv2:binary/d' $name.lv2/manifest.ttl|manifest.ttl names no lv2:binary
mv $name.clap Other.clap|unexpected Other.clap
rm $name.clap && mkdir $name.clap|$name.clap must be a file
ln -s /etc/passwd $name.lv2/presets.ttl|$name.lv2/presets.ttl is a link
mkfifo $name.vst3/Contents/pipe|$name.vst3/Contents/pipe is not a file or a folder
rm -r ./*|it holds none of
EOF

# Two problems at once: both are named.
payload_with "rm $name.vst3/Contents/Resources/moduleinfo.json $name.lv2/lib$name.so"
python3 "$layout" check "$work/p" "$name" 2>"$work/err"
[ "$(grep -c 'missing file' "$work/err")" = 2 ] || fail "two problems, not both named: $(cat "$work/err")"

echo "== other files ship; a format left out is an empty archive"
payload_with "mkdir -p $name.vst3/Contents/Resources/Presets/Bank\ A && echo x >'$name.vst3/Contents/Resources/Presets/Bank A/Warm.vstpreset' && chmod 0600 '$name.vst3/Contents/Resources/Presets/Bank A/Warm.vstpreset' && rm $name.clap"
python3 "$layout" pack "$work/p" "$name" "$work/out" "$(command -v zip)" 1700000000 || fail "a good payload was not packed"
[ -f "$work/out/clap.zip" ] && [ ! -s "$work/out/clap.zip" ] || fail "CLAP, left out, is not an empty archive"
[ "$(cat "$work/out/bundles")" = "$name.vst3 $name.lv2" ] || fail "bundles: $(cat "$work/out/bundles")"
entries=$(python3 -c '
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%o %s" % (info.external_attr >> 16, info.filename))' "$work/out/vst3.zip")
expected="40755 $name.vst3/
40755 $name.vst3/Contents/
40755 $name.vst3/Contents/Resources/
100644 $name.vst3/Contents/Resources/moduleinfo.json
40755 $name.vst3/Contents/Resources/Presets/
40755 $name.vst3/Contents/Resources/Presets/Bank A/
100644 $name.vst3/Contents/Resources/Presets/Bank A/Warm.vstpreset
40755 $name.vst3/Contents/x86_64-linux/
100755 $name.vst3/Contents/x86_64-linux/$name.so"
[ "$entries" = "$expected" ] || fail "the VST3 archive's entries, in order, with their modes:
$entries
expected:
$expected"
unzip -p "$work/out/vst3.zip" "$name.vst3/Contents/Resources/Presets/Bank A/Warm.vstpreset" | grep -qx x \
    || fail "the preset's bytes did not ship"
[ "$(zipinfo -T "$work/out/lv2.zip" "$name.lv2/manifest.ttl" | awk '{ print $7 }')" = 20231114.221320 ] \
    || fail "the entries do not carry the time given"

echo "== the same payload packs to the same bytes"
python3 "$layout" pack "$work/p" "$name" "$work/again" "$(command -v zip)" 1700000000
for f in vst3 clap lv2; do
    cmp -s "$work/out/$f.zip" "$work/again/$f.zip" || fail "$f.zip differs between two packings"
done

[ "$failures" = 0 ] || exit 1
echo "ok"
