#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP during a pass on a slow disk, as an ordinary user. The disk is slowed
# from outside the program (strace delays every write and flush), the signal comes at a random
# moment, and afterwards each bundle is whole, old or new, with no work folder or lock file left.
#   1. The command line: one line per format saying what it ended as, exit 128 + the signal.
#   2. A second signal of the same kind ends the program at once; the next run puts things right.
#   3. The window: each signal closes it as its close button does; while another installer holds
#      a bundle the caption says WAITING.
# Usage: signals.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_window_test --display-optional "$1"
vk_require_strace
vk_use_archives "$2"
formats=(vst3 clap lv2)
Formats=(VST3 CLAP LV2)

leftovers() { find "$home" -name ".$product.*" | head -n1; }

# A home of the ordinary user's holding an older release in every format.
old_home() { vk_make_home --new-user --old vst3,clap,lv2 --user; }

# Every bundle the old one or the new one, whole, and nothing of a pass left.
check_disk() {
    local i f
    for i in 0 1 2; do
        f=${formats[$i]}
        ended[$i]=$(vk_old_or_new "$f")
        [ "${ended[$i]}" != neither ] || vk_fail "$1: $product.$f is neither the old bundle nor the new one"
    done
    [ -z "$(leftovers)" ] || vk_fail "$1: left behind: $(leftovers)"
}

slow=(strace -f -qq -o /dev/null -e trace=write,fsync -e inject=fsync:delay_exit=1500000 -e inject=write:delay_exit=20000)

# The program's own process: the first vk_installer down the line of processes started from $1
# (a subshell, setpriv, strace). Not the last: the window's program starts short-lived helpers.
program_of() {
    local pid child
    for _ in $(seq 250); do
        pid=$1
        while [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != vk_installer ] &&
              child=$(pgrep -P "$pid" 2>/dev/null | head -n1) && [ -n "$child" ]; do
            pid=$child
        done
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = vk_installer ] && { echo "$pid"; return; }
        sleep 0.02
    done
}

echo "1. the command line stops at its next safe point and says what each format ended as"
for signal in INT TERM HUP INT TERM HUP; do
    old_home
    delay=$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.2 + 3.0 * r / 32768 }')
    (cd "$work" && HOME=$home "${as_user[@]}" "${slow[@]}" "$app" --install all >"$work/out" 2>"$work/err") &
    tracer=$!
    program=$(program_of $tracer)
    [ -n "$program" ] || vk_fail "the program did not start: $(cat "$work/out" "$work/err")"
    sleep "$delay"
    kill -"$signal" "$program" 2>/dev/null
    wait $tracer; rc=$?
    expected=$((128 + $(kill -l "$signal")))
    [ "$rc" = "$expected" ] || vk_fail "SIG$signal at $delay s: exit $rc, expected $expected; $(cat "$work/out" "$work/err")"
    check_disk "SIG$signal at $delay s"
    lines=$(cat "$work/out")
    [ "$(grep -c . "$work/out")" = 3 ] || vk_fail "SIG$signal: not one line per format: $lines $(cat "$work/err")"
    [ ! -s "$work/err" ] || vk_fail "SIG$signal: said on stderr: $(cat "$work/err")"
    for i in 0 1 2; do
        F=${Formats[$i]}
        case "${ended[$i]}" in
            old) grep -qx "$F stopped; the old bundle is kept" "$work/out" || vk_fail "SIG$signal: $F kept its old bundle, but: $lines" ;;
            new) grep -qx "$F installed in $home/.${formats[$i]}" "$work/out" || vk_fail "SIG$signal: $F has its new bundle, but: $lines" ;;
        esac
    done
    echo "  SIG$signal at $delay s: exit $rc; VST3 ${ended[0]}, CLAP ${ended[1]}, LV2 ${ended[2]}: $(tr '\n' '|' <"$work/out")"
done

echo "2. a second signal ends the program at once"
old_home
(cd "$work" && HOME=$home "${as_user[@]}" "${slow[@]}" "$app" --install all >"$work/out" 2>"$work/err") &
tracer=$!
program=$(program_of $tracer)
sleep 1
kill -TERM "$program"
# Two signals pending at once are one: the second is sent once the first has been taken.
pending() { awk '/^(ShdPnd|SigPnd):/ { if (and(strtonum("0x" $2), 0x4000)) p = 1 } END { exit !p }' "/proc/$program/status" 2>/dev/null; }
for _ in $(seq 200); do pending || break; sleep 0.01; done
kill -TERM "$program"
wait $tracer; rc=$?
vk_expect "exit status" 143 "$rc"
[ ! -s "$work/out" ] || vk_fail "the pass went on to its end: $(cat "$work/out")"
# A question only describes what the kill left; the next install puts it right.
HOME=$home "${as_user[@]}" "$app" --install all --if-needed >"$work/out" 2>&1 || vk_fail "install after the kill: $(cat "$work/out")"
check_disk "after a second SIGTERM and the next install"
echo "  ended at once; the next run left VST3 ${ended[0]}, CLAP ${ended[1]}, LV2 ${ended[2]}, nothing else"

if [ -z "${DISPLAY:-}" ]; then
    echo "PASS (the window's part needs a display)"
    exit 0
fi

echo "3. the window closes on each signal as on its close button"
for signal in TERM HUP INT; do
    old_home
    vk_start_app "${as_user[@]}" "${slow[@]}" "$app"
    program=$(program_of "$VK_APP_PID")
    VK_CLEANUP+=("kill -9 $program")
    vk_click_at 546 471            # INSTALL: all three are present, so selected
    for _ in $(seq 100); do [ -n "$(leftovers)" ] && break; sleep 0.05; done
    [ -n "$(leftovers)" ] || vk_fail "SIG$signal: the pass did not start"
    [ "$(cat "/proc/$program/comm")" = vk_installer ] || vk_fail "SIG$signal: $program is $(cat "/proc/$program/comm")"
    kill -"$signal" "$program"
    vk_expect "SIG$signal during a pass: exit status" 0 "$(vk_wait_app_exit 60)"
    check_disk "the window, SIG$signal"
    echo "  VST3 ${ended[0]}, CLAP ${ended[1]}, LV2 ${ended[2]}"
done
old_home
vk_start_app "$app"
program=$(program_of "$VK_APP_PID")
VK_CLEANUP+=("kill -9 $program")
kill -TERM "$program"
vk_expect "SIGTERM with no pass: exit status" 0 "$(vk_wait_app_exit 20)"

echo "4. WAITING while another installer holds a bundle"
old_home
rm -f "$work/release"
# The home's owner runs both: root would change nothing in another user's home.
"${as_user[@]}" flock "$home/.lv2/.$product.lv2.vk-lock" sh -c "while [ ! -e '$work/release' ]; do sleep 0.05; done" &
holder=$!
VK_CLEANUP+=("touch '$work/release'")
vk_start_app "${as_user[@]}" "${slow[@]}" "$app"
xdotool mousemove --window "$VK_WINDOW" 300 380
client_shot rest
vk_click_at 546 471
xdotool mousemove --window "$VK_WINDOW" 300 380
program=$(program_of "$VK_APP_PID")
VK_CLEANUP+=("kill -9 $program")
for _ in $(seq 200); do ls -l "/proc/$program/task/"*/fd 2>/dev/null | grep -qF "$product.lv2.vk-lock" && break; sleep 0.05; done
caption_differs() {
    [ "$(compare -metric AE "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png[220x20+380+503]" "$VK_ARTIFACTS/$VK_TEST_NAME-$2.png[220x20+380+503]" null: 2>&1)" != 0 ]
}
for _ in $(seq 50); do client_shot waiting; caption_differs waiting rest && break; sleep 0.2; done
waiting=$(vk_caption_left waiting)
touch "$work/release"
for _ in $(seq 50); do
    client_shot installing
    installing=$(vk_caption_left installing)
    [ -n "$installing" ] && [ "$installing" -lt "$waiting" ] && break
    sleep 0.2
done
[ -n "$waiting" ] && [ -n "$installing" ] && [ "$waiting" -gt "$installing" ] ||
    vk_fail "the caption while waiting (from x $waiting) is not the shorter WAITING (installing: from x $installing)"
echo "  caption from x $waiting while waiting, from x $installing while installing"
kill -TERM "$program"
vk_expect "exit status" 0 "$(vk_wait_app_exit 60)"
wait $holder
echo "PASS"
