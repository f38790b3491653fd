#!/usr/bin/env bash
# The window as a screen reader's client library sees it on a real accessibility bus: every
# control with its role, name, states and place, and VST3 installed by the check box's and
# INSTALL's actions alone (tests/app/atspi/client.py).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/atspi/bus.sh"
vk_window_test "$1"
vk_require_accessibility_stack
vk_use_archives "$VK_ARCHIVES_DIR"
vk_start_accessibility_bus

# At scale 1, and at the desktop's scale of 2 (capped to fit this display): the framework's own
# measure of what shows went wrong at any other scale than 1.
for scale in 1 2; do
    echo "GDK_SCALE=$scale"
    vk_make_home --new-user
    vk_start_app env GDK_SCALE=$scale "$app"
    read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
    timeout 300 /usr/bin/python3 "$(dirname "$0")/atspi/client.py" "$x" "$y" "$w" || vk_fail "the client's checks (above)"

    vk_wait_for_file "$VK_HOME/.vst3/$product.vst3/Contents/x86_64-linux/$product.so"
    vk_expect_whole "$VK_HOME/.vst3" vst3
    vk_expect "CLAP and LV2 left alone" "" "$(ls "$VK_HOME/.clap" "$VK_HOME/.lv2" 2>/dev/null | grep -i "$product")"
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
done
echo "ok"
