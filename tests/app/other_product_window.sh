#!/usr/bin/env bash
# The window of the installer built for another product of the maker, one without CLAP
# (VK_OTHER_APP): its own title, and the CLAP row greyed and never chosen, with every other pixel
# as the product's own installer draws it.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"
[ -n "${VK_OTHER_APP:-}" ] || vk_fail "VK_OTHER_APP is not set (tests/CMakeLists.txt hands it over)"

# Rows in window pixels at the scale of 1: VST3 and CLAP side by side, the title above them.
clap_row="305,179 577,241"
title="0,50 460,125"
hint="0,530 600,570"

# The window of $2 as first drawn in a home of its own, the pointer away from it, as screenshot $1;
# the words after $2, when given, are a command run in the home before the window starts.
first_frame()
{
    VK_HOME=
    vk_make_home --folders
    "${@:3}"
    vk_start_app "$2"
    read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
    xdotool mousemove "$((x + w + 20))" "$((y + h + 20))"
    vk_wait_main_screen
    vk_wait_still "$VK_WINDOW"
    client_shot "$1"
}

close_window()
{
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
}

# Screenshot $1 with the rectangles given ("x0,y0 x1,y1") painted out, or only the region given
# (WxH+X+Y), as a file of its own.
masked()
{
    local file=$1 into=$2 args=() r
    shift 2
    for r in "$@"; do args+=(-draw "rectangle $r"); done
    convert "$VK_ARTIFACTS/$VK_TEST_NAME-$file.png" -fill black "${args[@]}" "$into"
}
cropped() { convert "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png" -crop "$3" +repage "$2"; }

# How many pixels of screenshots $1 and $2 differ, outside the rectangles given or in one region.
# A repaint of part of a row may round its antialiased edge by a level: that is no difference.
differing()
{
    masked "$1" "$work/a.png" "${@:3}" && masked "$2" "$work/b.png" "${@:3}" || return 1
    compare -fuzz 2% -metric AE "$work/a.png" "$work/b.png" null: 2>&1
}
region_differing()
{
    cropped "$1" "$work/a.png" "$3" && cropped "$2" "$work/b.png" "$3" || return 1
    compare -fuzz 2% -metric AE "$work/a.png" "$work/b.png" null: 2>&1
}

brightness() { convert "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png" -crop "1x1+$2+$3" -colorspace gray -format '%[fx:int(255*mean)]' info:; }

echo "== both first frames: only the title and the CLAP row differ"
first_frame own "$app"
close_window
first_frame other "$VK_OTHER_APP"
vk_expect "pixels that differ outside the title and the CLAP row" 0 "$(differing own other "$title" "$clap_row")"
[ "$(differing own other "$clap_row")" -gt 0 ] || vk_fail "the titles are the same"
[ "$(differing own other "$title")" -gt 0 ] || vk_fail "the CLAP rows are the same"
own_face=$(brightness own 400 190)
other_face=$(brightness other 400 190)
[ "$other_face" -lt "$own_face" ] || vk_fail "the CLAP row is not greyed: its face is $other_face, the offered row's $own_face"

echo "== the row answers with its hint, and is never chosen"
vk_click_at 440 210
vk_wait_until "the hint line to change" eval '[ "$(client_shot hint && region_differing other hint 600x40+0+530)" -gt 0 ]'
vk_expect "pixels the click changed outside the hint line" 0 "$(differing other hint "$hint")"

vk_click_at 519 147 # SELECT ALL
vk_wait_until "VST3 to be chosen" eval '[ "$(client_shot all && region_differing other all 276x66+21+177)" -gt 0 ]'
vk_expect "the LV2 row chosen too" 1 "$([ "$(region_differing other all 276x66+21+249)" -gt 0 ] && echo 1)"
vk_expect "pixels SELECT ALL changed in the CLAP row" 0 "$(region_differing other all 276x66+303+177)"

vk_click_at 545 470 # INSTALL
vk_wait_for_file "$VK_HOME/.lv2/$VK_OTHER_NAME.lv2/manifest.ttl"
vk_wait_for_file "$VK_HOME/.vst3/$VK_OTHER_NAME.vst3/Contents/Resources/moduleinfo.json"
vk_expect "the CLAP folder after the pass" "" "$(ls -A "$VK_HOME/.clap")"
vk_screenshot installed >/dev/null
close_window

echo "== a CLAP copy an earlier release left: the row greyed all the same"
earlier_clap() { printf 'an earlier release of the plug-in\n' >"$VK_HOME/.clap/$VK_OTHER_NAME.clap"; }
first_frame earlier "$VK_OTHER_APP" earlier_clap
vk_expect "pixels of the CLAP row unlike the greyed row's" 0 "$(region_differing other earlier 276x66+303+177)"
close_window
echo "ok"
