#!/usr/bin/env bash
# The window with its frame fits the work area of a 1920x1080 screen at Xft.dpi 192, where the
# desktop's scale of 2 would make it taller than the screen: the scale is capped to the largest
# whole hundred of pixels that fits, the window stays square, and it stands wholly in the work
# area, also when a panel takes part of the screen. Its title is given as _NET_WM_NAME too.
. "$(dirname "$0")/lib.sh"
command -v xrdb >/dev/null || { echo "SKIP: needs xrdb"; exit 77; }

# The window manager's margins stand for a desktop's panel: they take their part of the work area.
export XDG_CONFIG_HOME=$(mktemp -d)
VK_CLEANUP+=("rm -rf '$XDG_CONFIG_HOME'")
mkdir -p "$XDG_CONFIG_HOME/openbox"
set_panel() {
    python3 - "$1" /etc/xdg/openbox/rc.xml "$XDG_CONFIG_HOME/openbox/rc.xml" <<'PY'
import re, sys
top, source, target = sys.argv[1:]
text = open(source).read()
margins = f"<margins><top>{top}</top><bottom>0</bottom><left>0</left><right>0</right></margins>"
open(target, "w").write(re.sub(r"<margins>.*?</margins>", margins, text, flags=re.S))
PY
}
set_panel 0
vk_window_test --screen 1920x1080x24 "$1"
unset GDK_SCALE QT_SCALE_FACTOR
echo 'Xft.dpi: 192' | xrdb -merge

work_area() { xprop -root _NET_WORKAREA | sed -e 's/.*= //' -e 's/,//g' | cut -d' ' -f1-4; }

check_fit() {
    local description=$1 size=$2 panel=$3
    shift 3
    echo "$description"
    set_panel "$panel"
    openbox --reconfigure
    vk_wait_until "a work area below a panel of $panel pixels" eval '[ "$(work_area | cut -d" " -f2)" = "$panel" ]'
    vk_start_app env "$@" "$app"
    local x y w h left right top bottom wx wy ww wh
    read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
    read -r left right top bottom <<<"$(vk_frame_extents "$VK_WINDOW")"
    read -r wx wy ww wh <<<"$(work_area)"
    vk_expect "window size" "${size}x${size}" "${w}x${h}"
    [ "$((x - left))" -ge "$wx" ] && [ "$((y - top))" -ge "$wy" ] \
        && [ "$((x + w + right))" -le "$((wx + ww))" ] && [ "$((y + h + bottom))" -le "$((wy + wh))" ] \
        || vk_fail "the frame ($((x - left)),$((y - top)) $((w + left + right))x$((h + top + bottom))) is not inside the work area ($wx,$wy ${ww}x${wh})"
    echo "  frame inside the work area ($wx,$wy ${ww}x${wh})"
    # The screen is laid out at that size: the accent strip, the VST3 row's face at its place.
    vk_wait_pixel "$((w - 1))" "$((w / 100 - 1))" '#0094D8'
    vk_wait_pixel "$((w / 3))" "$((w * 190 / 600))" '#464545'
    vk_screenshot "$(echo "$description" | tr -c 'a-zA-Z0-9\n' '-')" >/dev/null
    vk_expect "_NET_WM_NAME" '_NET_WM_NAME(UTF8_STRING) = "vk_installer"' "$(xprop -id "$VK_WINDOW" _NET_WM_NAME)"
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
}

check_fit "Xft.dpi: 192 on 1920x1080" 1000 0
check_fit "Xft.dpi: 192 below a panel of 150 pixels" 900 150
check_fit "GDK_SCALE=1: as always" 600 150 GDK_SCALE=1
echo "ok"
