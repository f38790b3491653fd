#!/usr/bin/env bash
# The real program under a real window manager: a 600 by 600 window titled "vk_installer",
# centred, kept square when its frame is dragged, and exiting with 0 from its close button or
# when the window is destroyed from outside.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"
vk_start_app "$app"

# The client area is the content: 600 by 600, centred on the 1280 by 1024 screen.
read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
vk_expect "initial size" "600x600" "${w}x${h}"
vk_expect_near "centred horizontally" 340 "$x" 8
vk_expect_near "centred vertically" 212 "$y" 40
vk_expect "window title" "vk_installer" "$(xdotool getwindowname "$VK_WINDOW")"
vk_screenshot initial

# Drag the frame's bottom-right corner with the window manager's own resize (Alt + right button).
vk_wm_drag_resize "$VK_WINDOW" 150 40
read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
[ "$w" -ne 600 ] || vk_fail "the window manager did not resize the window (still ${w}x${h})"
vk_expect "square after a wide drag" "$w" "$h"

vk_wm_drag_resize "$VK_WINDOW" -60 -200
read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
vk_expect "square after a tall drag" "$w" "$h"
vk_screenshot resized

vk_click_close_button "$VK_WINDOW"
vk_expect "exit status after the close button" 0 "$(vk_wait_app_exit 20)"

# Destroyed by another client, as a kiosk tool or a crashed compositor's clean-up does: the
# program ends as a close ends it (a running pass: tests/app/slow_disk.sh).
vk_start_app "$app"
xdotool windowclose "$VK_WINDOW"
vk_expect "exit status after the window was destroyed" 0 "$(vk_wait_app_exit 20)"
echo "ok"
