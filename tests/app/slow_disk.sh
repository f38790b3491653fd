#!/usr/bin/env bash
# The window during a pass on a slow disk. The disk is slowed from outside the program: strace
# delays the return of write and fsync calls, as a busy, encrypted or network disk would.
#   1. Only the writes and flushes of the bundles' own files are slowed (strace -P), so that the
#      progress moves in steps a screenshot can catch: the bar grows, the licence opens, a format
#      click changes nothing, and the end is the usual success screen.
#   2. Every write and flush of the program is slowed, and the window is closed part-way: the
#      program ends with status 0, leaves no work folder, and each bundle is whole, old or new.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"
vk_require_strace
vk_use_archives "$VK_ARCHIVES_DIR"

formats=(vst3 clap lv2)

# At 600 by 600 (unit 6): rows VST3 (24,180,270,60), CLAP (306,180,...), LV2 (24,252,...),
# SELECT ALL (462,132,114,30), INSTALL (516,441,60,60), EULA (24,444,96,24); the panels' close
# button is (528,9,48,48). The pass draws a bar along the install square's bottom edge (y 494-500).
bar_share() { colour_share "$1" 60 1 516 497 '#0094D8'; }
above() { awk -v v="$1" -v min="$2" 'BEGIN { exit !(v > min) }'; }
work_folders() { find "$VK_HOME" -name '*.vk-work*' -o -name '*.vk-removed*' | head -n1; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

echo "1. the window stays alive while the bundles' files are slow to write"
vk_make_home
# Each write of a bundle's file takes 2 s more, each flush 0.3 s: about 10 s in all, most of it
# while LV2's four files are written one after the other.
slow_paths=()
for f in "${formats[@]}"; do
    slow_paths+=(-P "$VK_HOME/.$f")
    while read -r entry; do
        slow_paths+=(-P "$VK_HOME/.$f/.$product.$f.vk-work/new${entry#"$product.$f"}")
    done < <(unzip -Z1 "$VK_ARCHIVES_DIR/$f.zip" | sed 's#/$##')
done
vk_start_app strace -f -qq -o /dev/null --seccomp-bpf -e trace=write,fsync \
    -e inject=write:delay_exit=2000000 -e inject=fsync:delay_exit=300000 "${slow_paths[@]}" "$app"

vk_click_at 519 147            # SELECT ALL
vk_wait_pixel 54 251 '#D3C55F'
client_shot selected
started=$(now)
vk_click_at 546 471            # INSTALL
xdotool mousemove --window "$VK_WINDOW" 300 380
client_shot early
early=$(bar_share early)
echo "  bar at $(seconds_since "$started") s: $early"

grown=
# Grown by two pixels of the bar's 60 at least.
for _ in $(seq 80); do
    [ -n "$(work_folders)" ] || break
    client_shot later
    later=$(bar_share later)
    if above "$later" "$(awk -v v="$early" 'BEGIN { print v + 0.03 }')"; then
        grown=$later
        break
    fi
    sleep 0.25
done
[ -n "$grown" ] || vk_fail "the progress bar did not grow during the pass (from $early)"
echo "  bar at $(seconds_since "$started") s: $grown"
[ -n "$(work_folders)" ] || vk_fail "the pass had ended before the second screenshot"
expect_share_below "no success icon yet" "$(colour_share later 84 84 258 240 '#86CF7A')" 0.001

# A format click changes nothing: the frame stays and the row shows no hover face. The Tab after
# it moves the keyboard focus from the clicked row to CLAP; once CLAP shows the focus mark, the
# click has been handled.
vk_click_at 150 210
xdotool key Tab
vk_wait_pixel 307 210 '#0094D8'
client_shot format-clicked
expect_share_above "VST3 still selected" "$(colour_share format-clicked 200 2 54 179 '#D3C55F')" 0.8
expect_share_above "VST3 row at rest under the pointer" "$(colour_share format-clicked 20 20 255 200 '#474545')" 0.9

# The licence opens over the whole window while the pass goes on, and closes again.
vk_click_at 72 456
xdotool mousemove --window "$VK_WINDOW" 300 380
vk_wait_panel
client_shot licence
[ -n "$(work_folders)" ] || vk_fail "the pass had ended before the licence was checked"
expect_share_below "accent strip covered by the licence" "$(colour_share licence 600 4 0 1 '#0094D8')" 0.05
expect_share_below "rows covered by the licence" "$(colour_share licence 200 2 54 179 '#D3C55F')" 0.05
echo "  the licence is open while the pass runs ($(seconds_since "$started") s)"
vk_click_at 552 33

for _ in $(seq 240); do
    [ -z "$(work_folders)" ] && break
    sleep 0.25
done
[ -z "$(work_folders)" ] || vk_fail "the pass did not end within a minute"
vk_wait_pixel 54 179 '#111111'  # the rows give way to the outcome
echo "  the pass took about $(seconds_since "$started") s"
client_shot done
expect_share_above "success icon" "$(colour_share done 84 84 258 240 '#86CF7A')" 0.15
expect_share_below "no failure heading" "$(colour_share done 552 48 24 180 '#E08A2A')" 0.001
for f in "${formats[@]}"; do
    vk_expect "$product.$f as in its archive" whole "$(vk_bundle_state "$home/.$f" "$f")"
done
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"

# Closes the window with the command given (evaluated) part-way through a slow update: the
# program ends with status 0, leaves no work folder, and each bundle is whole, old or new. With
# "caption", the window is still there to show that the pass finishes.
close_during_update()
{
    local close=$1 watch=${2:-}
    vk_make_home --old vst3,clap,lv2

    # Every write of the program 20 ms slower and every flush 1.5 s: the pass takes seconds.
    vk_start_app strace -f -qq -o /dev/null -e trace=write,fsync \
        -e inject=fsync:delay_exit=1500000 -e inject=write:delay_exit=20000 "$app"
    program=$(vk_program_pid)
    vk_click_at 546 471            # INSTALL: all three are present, so selected
    # The pass's caption, right-aligned and wider than the square, starts left of the idle one.
    vk_wait_until "the pass's caption" eval 'client_shot mid-pass && [ "$(vk_caption_left mid-pass)" -lt 510 ]'
    [ -n "$(work_folders)" ] || vk_fail "the pass had ended before the close request"
    closed=$(now)
    eval "$close"
    # (import on a window that has gone would hold the display for its whole timeout)
    [ "$watch" = caption ] && vk_wait_until "the caption to change or the program to end" eval \
        '! kill -0 "$VK_APP_PID" 2>/dev/null || { client_shot closing 2>/dev/null && [ "$(vk_caption_left closing)" != "$(vk_caption_left mid-pass)" ]; }'
    if [ "$watch" = caption ] && kill -0 "$VK_APP_PID" 2>/dev/null && [ -n "$(work_folders)" ]; then
        # Still finishing: the caption says so, and it is not the progress caption any more.
        [ "$(vk_caption_left closing)" != "$(vk_caption_left mid-pass)" ] \
            || vk_fail "the caption did not change after the close request"
        echo "  the caption changed while the pass finished"
    fi
    # The program itself (strace may take a while longer to finish after it).
    for _ in $(seq 150); do
        state=$(ps -o stat= -p "$program" 2>/dev/null)
        [ -z "$state" ] || [ "${state#Z}" != "$state" ] && break
        sleep 0.1
    done
    echo "  the program ended $(seconds_since "$closed") s after the close request"
    status=$(vk_wait_app_exit 30)
    vk_expect "exit status after closing during the pass" 0 "$status"
    echo "  strace, and with it the exit status, followed $(seconds_since "$closed") s after the close request"
    leftover=$(work_folders)
    [ -z "$leftover" ] || vk_fail "work folder left behind: $leftover"
    echo "  no work folder left"
    for f in "${formats[@]}"; do
        ended=$(vk_old_or_new "$f")
        [ "$ended" != neither ] || vk_fail "$product.$f is neither the old bundle nor the new one"
        echo "  $product.$f: the $ended bundle, whole"
    done
}

echo "2. closing the window part-way through a slow update"
close_during_update 'vk_click_close_button "$VK_WINDOW"' caption

echo "3. the window destroyed from outside part-way through a slow update"
close_during_update 'xdotool windowclose "$VK_WINDOW"'

echo "ok"
