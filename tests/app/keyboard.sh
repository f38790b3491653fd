#!/usr/bin/env bash
# A whole install by keyboard, in the real window: the focus starts on VST3 with no mark, a key
# shows the mark in the accent colour (#0094D8) and a click takes it away; Space and Return click,
# Shift+Return on INSTALL uninstalls; Tab stays inside an open panel; Escape closes each panel and
# gives the focus back to the extra that opened it.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"
vk_make_home

# At 600 by 600: rows VST3 (24,180,270,60), CLAP (306,180,...), INSTALL (516,441,60,60); extras
# EULA, WEBSITE, SETTINGS (24/126/228, 444, 96, 24) over MANUAL, SUPPORT, CHANGES (y 474); the
# support panel's DISCORD (60,90,60,60) and close button (528,9,48,48). The mark is 2 pixels wide
# along the inside of the control's edge: its left edge is checked, at mid-height.
accent='#0094D8'
mark_on() { vk_wait_pixel "$(($1 + 1))" "$2" "$accent"; }
mark_off() { vk_wait_pixel_not "$(($1 + 1))" "$2" "$accent"; }
key() { xdotool key --delay 20 "$@"; }

echo "1. install VST3 by keyboard"
vk_start_app "$app"
xdotool mousemove 5 5 # off the window: no hover face
vk_expect "no mark at start" 1 "$(vk_pixel_is 25 210 "$accent"; echo $?)"
key space                                   # VST3 has the focus: selected
vk_wait_pixel 54 179 '#D3C55F'
mark_on 24 210
echo "  Space selected VST3, which shows the mark"
vk_click_at 300 340                         # an empty place of the screen
mark_off 24 210
echo "  a click took the mark away"
key Tab Tab Tab Tab                         # CLAP, LV2, SELECT ALL, INSTALL
mark_on 516 471
xdotool mousemove 5 5
vk_screenshot focus-on-install >/dev/null
key Return
vk_wait_for_file "$VK_HOME/.vst3/$product.vst3/Contents/x86_64-linux/$product.so"
vk_wait_pixel 54 179 '#111111'              # the outcome in place of the rows
[ -f "$VK_HOME/.vst3/$product.vst3/Contents/x86_64-linux/$product.so" ] || vk_fail "VST3 was not installed"
[ ! -e "$VK_HOME/.clap/$product.clap" ] && [ ! -e "$VK_HOME/.lv2/$product.lv2" ] || vk_fail "more than VST3 was installed"
echo "  Return on INSTALL installed VST3 alone"
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"

echo "2. the panels by keyboard"
vk_start_app "$app"
xdotool mousemove 5 5
key Tab Tab Tab Tab Tab                     # EULA
mark_on 24 456
for step in "EULA 24 456 0" "SETTINGS 228 456 2" "SUPPORT 126 486 2" "CHANGES 228 486 1"; do
    read -r name x y tabs <<<"$step"
    for _ in $(seq "$tabs"); do key Tab; done
    mark_on "$x" "$y"
    key Return
    vk_wait_panel
    key Escape
    vk_wait_main_screen
    mark_on "$x" "$y"
    echo "  Escape closed $name and gave it the focus back"
done

# Tab goes round the support panel's own controls: DISCORD, MAIL, close, and DISCORD again.
key shift+Tab                               # SUPPORT
mark_on 126 486
key Return
vk_wait_panel
mark_on 60 120
key Tab Tab
mark_on 528 33
key Tab
mark_on 60 120
echo "  Tab stays inside the open panel"
key shift+Tab Return                        # the close button, by keyboard
vk_wait_main_screen
mark_on 126 486
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"

echo "3. Shift+Return on INSTALL uninstalls"
vk_start_app "$app"                         # VST3 is installed, so selected
key Tab Tab Tab Tab
mark_on 516 471
key shift+Return
vk_wait_pixel 54 179 '#111111'
[ ! -e "$VK_HOME/.vst3/$product.vst3" ] || vk_fail "VST3 still there after Shift+Return"
echo "  VST3 removed"
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
