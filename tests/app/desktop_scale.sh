#!/usr/bin/env bash
# The window scales with the desktop where the desktop gives no XSETTINGS scale: GDK_SCALE,
# QT_SCALE_FACTOR or Xft.dpi in the root window's X resources, on a display of its own (large
# enough for a 1200-pixel window, and with resources no other test sees).
. "$(dirname "$0")/lib.sh"
command -v xrdb >/dev/null || { echo "SKIP: needs xrdb"; exit 77; }
vk_window_test --screen 2560x1600x24 "$1"
unset GDK_SCALE QT_SCALE_FACTOR

# Starts the program with the environment given, checks the window's size and a few pixels at
# the scale expected, and closes it. Logical pixel (x, y) is at (x * scale, y * scale).
check_scale() {
    local description=$1 size=$2
    shift 2
    echo "$description"
    vk_start_app env "$@" "$app"
    read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
    vk_expect "window size" "${size}x${size}" "${w}x${h}"
    local s4=$((size * 4 / 600)) # the scale in quarters
    # The accent strip is 6 logical pixels high; below it, the background; the VST3 row's face.
    vk_wait_pixel "$((w - 1))" "$((6 * s4 / 4 - 1))" '#0094D8'
    vk_wait_pixel "$((300 * s4 / 4))" "$((7 * s4 / 4 + 1))" '#111111'
    vk_wait_pixel "$((200 * s4 / 4))" "$((190 * s4 / 4))" '#464545'
    # The focus mark, 2 logical pixels thick, on CLAP after a Tab.
    xdotool key Tab
    vk_wait_pixel "$((306 * s4 / 4 + 2 * s4 / 4 - 1))" "$((210 * s4 / 4))" '#0094D8'
    vk_expect "no mark beyond its 2 units" 1 "$(vk_pixel_is "$((306 * s4 / 4 + 2 * s4 / 4 + 1))" "$((210 * s4 / 4))" '#0094D8'; echo $?)"
    vk_screenshot "$(echo "$description" | tr -c 'a-zA-Z0-9\n' '-')" >/dev/null
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
}

check_scale "none of the sources set" 600
check_scale "GDK_SCALE=2" 1200 GDK_SCALE=2
check_scale "QT_SCALE_FACTOR=1.5" 900 QT_SCALE_FACTOR=1.5
check_scale "GDK_SCALE not a whole number: QT_SCALE_FACTOR=1.25" 750 GDK_SCALE=1.5 QT_SCALE_FACTOR=1.25

echo 'Xft.dpi: 192' | xrdb -merge
check_scale "Xft.dpi: 192" 1200

echo "the square holds when the frame is dragged at scale 2"
vk_start_app "$app"
vk_wm_drag_resize "$VK_WINDOW" 150 40
read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
[ "$w" -ne 1200 ] || vk_fail "the window manager did not resize the window (still ${w}x${h})"
vk_expect "square after a wide drag" "$w" "$h"
vk_screenshot resized-at-scale-2 >/dev/null
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
