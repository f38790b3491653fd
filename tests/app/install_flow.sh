#!/usr/bin/env bash
# The whole job, done the way a person does it: the real program clicked with xdotool at the
# layout's coordinates, then the disk, the settings file and the screen checked.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"

vk_make_home

# At 600 by 600 (unit 6): rows VST3 (24,180,270,60), CLAP (306,180,...), LV2 (24,252,...),
# SELECT ALL (462,132,114,30), INSTALL (516,441,60,60).

close_app() {
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
}

echo "1. install all three formats"
vk_start_app "$app"
[ -f "$settings" ] || vk_fail "the settings file was not written at start"
grep -q "CLAP_Path=\"$VK_HOME/.clap\"" "$settings" || vk_fail "settings file lacks the default CLAP folder: $(cat "$settings")"
vk_click_at 150 210            # VST3 selected
vk_wait_pixel 54 179 '#D3C55F'
vk_click_at 519 147            # SELECT ALL
vk_wait_pixel 54 251 '#D3C55F'
client_shot selected
# Selection frames (#D3C55F) along the tops of all three rows.
for row in "24 180" "306 180" "24 252"; do
    read -r rx ry <<<"$row"
    expect_share_above "selection frame at $rx,$ry" "$(colour_share selected 200 2 $((rx + 30)) $((ry - 1)) '#D3C55F')" 0.8
done
vk_click_at 546 471            # INSTALL
for f in .vst3/$product.vst3/Contents/x86_64-linux/$product.so .clap/$product.clap .lv2/$product.lv2/lib$product.so; do
    vk_wait_for_file "$VK_HOME/$f"
done
xdotool mousemove --window "$VK_WINDOW" 300 380
vk_wait_pixel 54 179 '#111111'  # the rows give way to the outcome
client_shot installed

for f in .vst3/$product.vst3/Contents/x86_64-linux/$product.so .clap/$product.clap .lv2/$product.lv2/lib$product.so; do
    vk_expect "mode of $f" 755 "$(stat -c %a "$VK_HOME/$f" 2>/dev/null)"
done
vk_expect "mode of manifest.ttl" 644 "$(stat -c %a "$VK_HOME/.lv2/$product.lv2/manifest.ttl" 2>/dev/null)"
leftovers=$(find "$VK_HOME" -name '*vk-work*' | head -n1)
[ -z "$leftovers" ] || vk_fail "work folder left behind: $leftovers"
# The success icon in green (#86CF7A) where the rows were, and no failure heading (#E08A2A).
expect_share_above "success icon" "$(colour_share installed 84 84 258 240 '#86CF7A')" 0.15
expect_share_below "failure heading" "$(colour_share installed 552 48 24 180 '#E08A2A')" 0.001
close_app

echo "2. Shift-click uninstalls the preselected bundles"
vk_start_app "$app"
client_shot before-uninstall
# Installed rows are blue (#0094D8 at 0.9 over the background).
expect_share_above "VST3 row shows installed" "$(colour_share before-uninstall 20 20 260 200 '#0286C4')" 0.9
xdotool mousemove --window "$VK_WINDOW" 546 471
client_shot install-caption
idle_caption=$(vk_caption_left install-caption)
xdotool keydown shift
# The caption reads UNINSTALL, which starts further left, once the program has seen the key.
vk_wait_until "the UNINSTALL caption" eval 'client_shot uninstall-caption && [ "$(vk_caption_left uninstall-caption)" -lt "$idle_caption" ]'
xdotool click 1
vk_wait_pixel 54 179 '#111111'
xdotool keyup shift
for b in .vst3/$product.vst3 .clap/$product.clap .lv2/$product.lv2; do
    [ ! -e "$VK_HOME/$b" ] || vk_fail "$b still there after an uninstall"
done
echo "  bundles removed"
client_shot uninstalled
expect_share_above "success icon after uninstall" "$(colour_share uninstalled 84 84 258 240 '#86CF7A')" 0.15
close_app

echo "3. a failed install shows the failure and keeps the old bundle"
# An LV2 folder on a small file system that is full: the new bundle cannot be written.
lv2dir="$VK_HOME/full"
mkdir -p "$lv2dir"
if ! mount -t tmpfs -o size=512k tmpfs "$lv2dir" 2>/dev/null; then
    echo "SKIP: cannot mount a small file system here (needs root with mount rights)"
    exit 77
fi
VK_CLEANUP+=("umount '$lv2dir'")
unzip -q "$VK_ARCHIVES_DIR/lv2.zip" -d "$lv2dir"
echo "old" >"$lv2dir/$product.lv2/old-marker"
dd if=/dev/zero of="$lv2dir/filler" bs=4k 2>/dev/null
before=$(vk_tree_listing "$lv2dir/$product.lv2")
sed -i "s#LV2_Path=\"[^\"]*\"#LV2_Path=\"$lv2dir\"#" "$settings"

vk_start_app "$app"
# LV2 is present, so preselected; install it alone.
vk_click_at 546 471
xdotool mousemove --window "$VK_WINDOW" 300 380
vk_wait_pixel 54 179 '#111111'
client_shot failed
after=$(vk_tree_listing "$lv2dir/$product.lv2")
[ "$before" = "$after" ] || vk_fail "the old LV2 bundle changed: $(diff <(echo "$before") <(echo "$after"))"
echo "  old bundle kept byte for byte"
expect_share_above "failure heading" "$(colour_share failed 552 48 24 180 '#E08A2A')" 0.01
expect_share_below "no success icon" "$(colour_share failed 84 84 258 240 '#86CF7A')" 0.001
close_app
echo "ok"
