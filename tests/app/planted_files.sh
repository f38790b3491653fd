#!/usr/bin/env bash
# Odd things in the install folders, met by the real program: objects planted at the lock paths,
# a folder locked by another process, another installer at work, a rename that fails half-way,
# and the messages for paths and home folders that cannot serve. What depends on permissions
# runs as an ordinary user (uid 65534) when the test runs as root, as CI does.
# Usage: planted_files.sh <vk_installer>
. "$(dirname "$0")/lib.sh"
vk_window_test --display-optional "$1"

# Every home is made with the formats' folders in it, the user's own and open to the other user
# who locks one of them in 3 (vk_make_home --folders --user).

# Runs the program as the user with HOME=$home, at most $1 seconds; status in rc, output in out, err.
run_for() {
    local limit=$1
    shift
    HOME=$home timeout "$limit" "${as_user[@]}" "$app" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# Planted as root where the test runs as root: nothing the user made.
plant() { # kind path
    case $1 in
        fifo) mkfifo "$2" ;;
        socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
        directory) mkdir "$2" ;;
        symlink) echo "not a lock" >"$work/elsewhere"; ln -s "$work/elsewhere" "$2" ;;
        others_file) echo "someone else's" >"$2"; chmod 666 "$2"; chown 65533:65533 "$2" ;;
    esac
}

kind_of() { stat -c %F "$1" 2>/dev/null || echo gone; }

echo "1. something planted at every lock path: --status and --install finish well within the lock's wait"
kinds="fifo socket directory symlink"
[ ${#as_user[@]} -eq 0 ] && echo "  another user's file: not run without root" || kinds="$kinds others_file"
for kind in $kinds; do
    vk_make_home --folders --user
    for f in vst3 clap lv2; do plant $kind "$home/.$f/.$product.$f.vk-lock" || vk_fail "cannot plant a $kind"; done
    before=$(for f in vst3 clap lv2; do kind_of "$home/.$f/.$product.$f.vk-lock"; done)

    # 25 s: below the 30 s a format waits for a lock, so that no wait on the planted object passes.
    run_for 25 --status
    expect_rc 0 "$kind: --status"
    [ "$(grep -c 'NOT INSTALLED' <<<"$out")" = 3 ] || vk_fail "$kind: --status said: $out"
    run_for 25 --install all
    expect_rc 0 "$kind: --install all"
    run_for 25 --status
    [ "$(grep -c ' INSTALLED ' <<<"$out")" = 3 ] || vk_fail "$kind: after the install: $out"
    after=$(for f in vst3 clap lv2; do kind_of "$home/.$f/.$product.$f.vk-lock"; done)
    [ "$after" = "$before" ] || vk_fail "$kind: the planted objects changed: $before -> $after"
    [ "$kind" != symlink ] || [ "$(cat "$work/elsewhere")" = "not a lock" ] || vk_fail "written through the link"
    [ "$kind" != others_file ] || [ "$(cat "$home/.vst3/.$product.vst3.vk-lock")" = "someone else's" ] || vk_fail "wrote to another user's file"
    echo "  $kind: status, install and status again, each within 25 s; the planted objects untouched"
done

echo "2. the window starts past a FIFO at every lock path"
if [ -z "${DISPLAY:-}" ]; then
    echo "  SKIP: no X display (scripts/test starts one)"
else
    vk_make_home --folders --user
    for f in vst3 clap lv2; do mkfifo "$home/.$f/.$product.$f.vk-lock"; done
    start=$(date +%s)
    vk_start_app "${as_user[@]}" "$app"
    echo "  the window came up after $(($(date +%s) - start)) s"
    vk_screenshot window-past-fifos
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status after the close button" 0 "$(vk_wait_app_exit 20)"
fi

echo "3. a folder another process locked: the waiting line says so, and the install goes on once it is free"
vk_make_home --folders --user
other_user=()
[ ${#as_user[@]} -eq 0 ] || other_user=(setpriv --reuid=65533 --regid=65533 --clear-groups)
# flock -o: the lock stays with flock itself, and goes when it is ended.
"${other_user[@]}" flock -x -o "$home/.vst3" sleep 120 &
holder=$!
VK_CLEANUP+=("kill $holder")
for _ in $(seq 100); do flock -n -s "$home/.vst3" true || break; sleep 0.1; done
(HOME=$home "${as_user[@]}" "$app" --install vst3 >"$work/out" 2>"$work/err"; echo $? >"$work/rc") &
for _ in $(seq 200); do [ -s "$work/err" ] && break; sleep 0.1; done
vk_expect "waiting line" "waiting up to 30 s: the folder is locked by another process" "$(cat "$work/err")"
sleeper=$(pgrep -P $holder)
kill $holder $sleeper
for _ in $(seq 300); do [ -s "$work/rc" ] && break; sleep 0.1; done
vk_expect "exit status once the folder is free" 0 "$(cat "$work/rc")"
vk_expect "report" "VST3 installed in $home/.vst3" "$(cat "$work/out")"

if strace -f -qq -o /dev/null true >/dev/null 2>&1; then
    echo "4. another installer at work: the waiting line names it"
    vk_make_home --folders --user
    # The first installer is slowed from outside: each flush it makes of the new bundle takes 1.5 s.
    HOME=$home strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=1500000 \
        "${as_user[@]}" "$app" --install vst3 >/dev/null 2>&1 &
    first=$!
    # Its pass is at work once the work folder is there (the clean-up at its start makes none).
    lock="$home/.vst3/.$product.vst3.vk-lock"
    for _ in $(seq 200); do [ -e "$home/.vst3/.$product.vst3.vk-work" ] && break; sleep 0.1; done
    pid=$(head -n1 "$lock")
    vk_expect "the holder's program" "vk_installer" "$(cat "/proc/$pid/comm" 2>/dev/null)"
    run_for 60 --install vst3
    vk_expect "waiting line" "waiting up to 30 s: another installer (vk_installer, pid $pid) is working on $product.vst3" "$err"
    expect_rc 0 "the second installer, once the first is done"
    wait $first || vk_fail "the first installer failed"

    echo "5. the new bundle cannot be put in place after the old one was set aside: the old one is back at once"
    vk_make_home --folders --user
    run_for 60 --install clap
    printf 'old bytes' >"$home/.clap/$product.clap"
    # The swap in one step refused (as on a file system without it), then the second rename fails.
    HOME=$home strace -f -qq -o /dev/null -e trace=rename,renameat2 -e inject=renameat2:error=EINVAL \
        -e inject=rename:error=EIO:when=2 "${as_user[@]}" "$app" --install clap >"$work/out" 2>"$work/err"
    rc=$?; out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_rc 1 "a failed rename"
    vk_expect "message" "CLAP failed: the new $product.clap could not be put in place: Input/output error; the old bundle is kept" "$err"
    vk_expect "the old bundle, in place" "old bytes" "$(cat "$home/.clap/$product.clap")"
    vk_expect "left in the folder" "$product.clap" "$(ls -A "$home/.clap")"

    echo "6. and when putting it back fails too, the message says where it waits; the next pass puts it back"
    HOME=$home strace -f -qq -o /dev/null -e trace=rename,renameat2 -e inject=renameat2:error=EINVAL \
        -e inject=rename:error=EIO:when=2+ "${as_user[@]}" "$app" --install clap >"$work/out" 2>"$work/err"
    rc=$?; out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_rc 1 "two failed renames"
    vk_expect "message" "CLAP failed: the new $product.clap could not be put in place: Input/output error; the old bundle could not be put back either (Input/output error) and waits in $home/.clap/.$product.clap.vk-work/old for the next start to put it back" "$err"
    [ ! -e "$home/.clap/$product.clap" ] || vk_fail "a bundle in place after both renames failed"
    run_for 60 --install vst3
    expect_rc 0 "the next pass"
    vk_expect "the old bundle, back" "old bytes" "$(cat "$home/.clap/$product.clap")"
    vk_expect "left in the folder" "$product.clap" "$(ls -A "$home/.clap")"
else
    echo "4-6. SKIP: strace cannot trace here (no ptrace permission)"
fi

echo "7. messages for what cannot serve"
vk_make_home --folders --user
long="$home$(printf '/long-folder-name%.0s' $(seq 250))"
run_for 20 --install vst3 --vst3-dir "$long"
expect_rc 2 "a folder too long to be one"
vk_expect "message" "vk_installer: --vst3-dir is too long to be a folder (${#long} bytes; the system's limit is 4095)" "$(head -n1 <<<"$err")"
for value in "" relative; do
    (cd "$work" && HOME=$value timeout 20 "${as_user[@]}" "$app" --status >"$work/out" 2>"$work/err"); rc=$?
    out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_rc 1 "--status with HOME='$value'"
    [ -z "$out" ] || vk_fail "--status with HOME='$value' printed: $out"
    vk_expect "first line with HOME='$value'" 'VST3 failed: install folder "" is not an absolute path: no usable home folder (HOME is empty or not absolute)' "$(head -n1 <<<"$err")"
done
echo "PASS"
