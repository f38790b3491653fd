#!/usr/bin/env bash
# The window paints and hints from what it has read, never from the disk: with every format
# installed (LV2 damaged, so that the first reading shows on screen), once that reading has been
# drawn, hovering each row and control and repainting the whole window make no file system call
# that names a bundle, as strace sees them.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"
vk_require_strace
vk_make_home

# At 600 by 600 (unit 6): rows VST3 (24,180,270,60), CLAP (306,180,...), LV2 (24,252,...),
# SELECT ALL (462,132,114,30), INSTALL (516,441,60,60), extras EULA, WEBSITE, SETTINGS
# (24/126/228, 444, 96, 24) over MANUAL, SUPPORT, CHANGES (y 474), the hint line (24,540,552,18).
run --install all
expect_rc 0 "installing every format"
truncate -s 100 "$home/.lv2/$product.lv2/lib$product.so" || vk_fail "cannot damage the LV2 bundle"

log="$VK_ARTIFACTS/$VK_TEST_NAME-strace.log"
vk_start_app strace -f -qq -e trace=%file -o "$log" "$app"
xdotool mousemove 5 5 # off the window: no hover face

# LV2 turns from installed (#0094D8 at 0.9) to needing repair (#E08A2A at 0.9) when the first
# reading is drawn: from then on everything the window shows is in memory.
vk_wait_pixel 280 282 '#CB7E28'
grep -q "$product\.vst3/Contents/Resources/moduleinfo\.json" "$log" \
    || vk_fail "the reading was drawn, yet strace saw no moduleinfo.json read: is the log the program's?"
mark=$(stat -c %s "$log")

# The hint line as bytes: each hover waits for its hint (or, leaving a control, for the blank line).
hint_line() { timeout 10 import -window "$VK_WINDOW" -crop 552x18+24+540 -depth 8 rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
blank=$(convert -size 552x18 xc:'#111111' -depth 8 rgb:- | md5sum | cut -d' ' -f1)
shown=$(hint_line)

hover()
{
    local name=$1 x=$2 y=$3 expect=${4:-text} before=$shown
    xdotool mousemove --window "$VK_WINDOW" "$x" "$y"
    if [ "$expect" = blank ]; then
        vk_wait_until "the hint line to clear over $name" eval '[ "$(hint_line)" = "$blank" ]'
    else
        vk_wait_until "the hint of $name" eval 'now=$(hint_line) && [ "$now" != "$before" ] && [ "$now" != "$blank" ]'
    fi
    shown=$(hint_line)
    echo "  hovered $name"
}

hover VST3 159 210
hover CLAP 441 210
hover LV2 159 282
hover INSTALL 546 471
for extra in "EULA 72 456" "MANUAL 72 486" "WEBSITE 174 456" "SUPPORT 174 486" "SETTINGS 276 456" "CHANGES 276 486"; do
    hover $extra
done
hover "SELECT ALL" 519 147 blank # leaving CHANGES clears the line, and SELECT ALL leaves it so
hover LV2 159 282

# The whole window painted again, at another size and back.
xdotool windowsize "$VK_WINDOW" 700 700
vk_wait_still "$VK_WINDOW"
xdotool windowsize "$VK_WINDOW" 600 600
vk_wait_still "$VK_WINDOW"
xdotool mousemove 5 5
vk_wait_pixel 280 282 '#CB7E28' # LV2 still reads as needing repair
vk_screenshot after

named=$(tail -c +"$((mark + 1))" "$log" | grep -E "$product\.(vst3|clap|lv2)")
[ -z "$named" ] || vk_fail "after the first reading, the window touched bundles:
$(echo "$named" | head -n 20)"
echo "  no bundle path in $(tail -c +"$((mark + 1))" "$log" | wc -l) calls after the first reading"

vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
