#!/usr/bin/env bash
# The embedded LV2 archive, extracted, is a bundle that an LV2 host library reads without complaint.
# The sample's bundle is also known to carry an X11 editor and a default preset.
. "$(dirname "$0")/lib.sh"
archive=$1
command -v lv2info >/dev/null && command -v lv2ls >/dev/null || { echo "lv2info not installed"; exit 77; }

dir=$(mktemp -d)
VK_CLEANUP+=("rm -rf '$dir'")
# Only the bundle goes where the host library looks: it takes every entry there for a bundle.
mkdir "$dir/lv2"
unzip -q "$archive" -d "$dir/lv2" || { echo "cannot extract $archive"; exit 1; }

export LV2_PATH="$dir/lv2"
plugins=$(lv2ls 2>"$dir/ls.err")
[ -s "$dir/ls.err" ] && { echo "lv2ls complained:"; cat "$dir/ls.err"; exit 1; }
[ "$(echo "$plugins" | grep -c .)" -eq 1 ] || { echo "expected exactly one plug-in, got: $plugins"; exit 1; }

lv2info "$plugins" >"$dir/info.out" 2>"$dir/info.err"
status=$?
[ $status -eq 0 ] || { echo "lv2info exited $status"; cat "$dir/info.err"; exit 1; }
[ -s "$dir/info.err" ] && { echo "lv2info complained:"; cat "$dir/info.err"; exit 1; }

wanted=("lib$product.so")
! vk_product_is_sample || wanted+=("X11UI" "Default")
for expected in "${wanted[@]}"; do
    grep -q "$expected" "$dir/info.out" || { echo "lv2info output lacks $expected"; cat "$dir/info.out"; exit 1; }
done
echo "ok: $plugins"
