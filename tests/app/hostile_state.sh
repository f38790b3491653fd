#!/usr/bin/env bash
# The record of installed copies, its log and its folder as another user could leave them, met by
# the real program: run by that user, and by root with that user's HOME (as sudo -E runs it). Root
# must read nothing the user points it at, write nothing where the user's links lead, and never
# wait for ever; no record, however it is nested, may crash a run.
# Usage: hostile_state.sh <vk_installer>
. "$(dirname "$0")/lib.sh"
vk_window_test --display-optional "$1"

# Each home is made owned by the ordinary user (as_user, uid 65534 where the test runs as root),
# who plants in it what the step names.
as_owner() { "${as_user[@]}" "$@"; }
state() { echo "$home/.local/state/vk_installer"; }

# The program as the home's owner (by_user) or as root (by_root), at most 20 s; status in rc.
by_user() { by "${as_user[@]}" "$app" "$@"; }
by_root() { by "$app" "$@"; }
by() {
    HOME=$home timeout 20 "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# Neither hung (timeout's 124) nor killed by a signal (128 + its number).
expect_finished() {
    [ "$rc" -ne 124 ] || vk_fail "$1: still running after 20 s"
    [ "$rc" -lt 128 ] || vk_fail "$1: killed by signal $((rc - 128)); stderr: $err"
}

is_record_of() { # format: the record is JSON and holds that format's bundle in this home
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); sys.exit(sys.argv[3] not in [e["bundle"] for e in r["formats"][sys.argv[2]]])' \
        "$record" "$1" "$home/.${1,,}/$product.${1,,}"
}

plant_deep_record() {
    as_owner mkdir -p "$(state)"
    as_owner sh -c 'head -c 100000 /dev/zero | tr "\0" "[" >"$1"' sh "$record"
    vk_expect "the planted record's size" 100000 "$(stat -c %s "$record")"
}

if [ ${#as_user[@]} -eq 0 ]; then
    echo "1-3. SKIP: root's runs in another user's home need root"
else
    echo "1. the log linked to a root-only file: root neither copies it nor changes it"
    vk_make_home --folders --user
    secret="$work/root-only"
    echo "root's secret $RANDOM$RANDOM" >"$secret"
    chmod 600 "$secret"
    before=$(stat -c '%i %s %Y %a %U' "$secret"; md5sum <"$secret")
    as_owner mkdir -p "$(state)" && as_owner ln -s "$secret" "$log" || vk_fail "cannot plant the link"
    by_root --install clap
    expect_finished "root's --install clap"
    expect_rc 2 "root's --install clap in the user's home"
    [ "$(stat -c '%i %s %Y %a %U' "$secret"; md5sum <"$secret")" = "$before" ] || vk_fail "the root-only file changed"
    copies=$(grep -rlF -- "$(cat "$secret")" "$home")
    [ -z "$copies" ] || vk_fail "the secret was copied to $copies: $(ls -l $copies)"
    vk_expect "the user's link" "$secret" "$(readlink "$log")"

    echo "2. a link on the way to the state folder: root writes nothing where it leads"
    for linked in .local/state/vk_installer .local/state .local; do
        vk_make_home --folders --user
        target=$(mktemp -d -p "$work")
        chmod 755 "$target"
        as_owner mkdir -p "$(dirname "$home/$linked")" && as_owner ln -s "$target" "$home/$linked" \
            || vk_fail "cannot plant the link at ~/$linked"
        by_root --install clap
        expect_finished "$linked linked: root's --install clap"
        expect_rc 2 "$linked linked: root's --install clap in the user's home"
        by_root --uninstall clap
        expect_finished "$linked linked: root's --uninstall clap"
        expect_rc 2 "$linked linked: root's --uninstall clap in the user's home"
        [ -z "$(ls -A "$target")" ] || vk_fail "$linked linked: root wrote $(cd "$target" && find . -mindepth 1)"
        echo "  ~/$linked linked to root's folder: nothing written there"
    done

    echo "3. a nested record in the user's folder: root's --status and --install neither crash nor hang"
    vk_make_home --folders --user
    plant_deep_record
    by_root --status
    expect_finished "root's --status"
    expect_rc 0 "root's --status"
    by_root --install clap
    expect_finished "root's --install clap"
    expect_rc 2 "root's --install clap in the user's home"
    vk_expect "the user's record" 100000 "$(stat -c %s "$record")"
fi

echo "4. the log or the record a FIFO, or linked to one: each run finishes"
# trace_pipe is a regular file that never ends: a blocking read of it waits for ever.
pipes=(fifo)
[ ! -r /sys/kernel/tracing/trace_pipe ] || pipes+=(trace_pipe)
for pipe in "${pipes[@]}"; do
    for planted in link-log fifo-log fifo-record; do
        [ "$pipe" = fifo ] || [ "$planted" = link-log ] || continue
        vk_make_home --folders --user
        as_owner mkdir -p "$(state)"
        target=/sys/kernel/tracing/trace_pipe
        [ "$pipe" != fifo ] || { target="$home/fifo"; as_owner mkfifo "$target"; }
        case $planted in
            link-log) as_owner ln -s "$target" "$log" ;;
            fifo-log) as_owner mkfifo "$log" ;;
            fifo-record) as_owner mkfifo "$record" ;;
        esac || vk_fail "cannot plant $planted"
        runners=(by_user)
        [ ${#as_user[@]} -eq 0 ] || runners=(by_root by_user)
        for runner in "${runners[@]}"; do
            for args in "--status" "--install clap"; do
                $runner $args
                expect_finished "$pipe, $planted: $runner $args"
                # Root changes nothing in the user's home; it may ask.
                [ "$runner $args" = "by_root --install clap" ] && expected=2 || expected=0
                expect_rc $expected "$pipe, $planted: $runner $args"
            done
        done
        is_record_of CLAP || vk_fail "$pipe, $planted: the user's install is not recorded: $(cat "$record")"
        echo "  $pipe, $planted: ${runners[*]}: --status and --install finished; the user's install is recorded"
    done
done

echo "5. a record 100,000 arrays deep: the user's runs read it as unreadable, and the next install rebuilds it"
vk_make_home --folders --user
plant_deep_record
by_user --status
expect_finished "--status"
expect_rc 0 "--status"
by_user --install clap
expect_finished "--install clap"
expect_rc 0 "--install clap"
is_record_of CLAP || vk_fail "the record was not rebuilt: $(head -c 200 "$record")"
plant_deep_record
by_user --uninstall clap
expect_finished "--uninstall clap"
expect_rc 0 "--uninstall clap"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$record" || vk_fail "the record was not rebuilt by --uninstall"
echo "  --status, --install and --uninstall each finished with 0; the record rebuilt"

echo "6. the window starts and closes with that record"
if [ -z "${DISPLAY:-}" ]; then
    echo "  SKIP: no X display (scripts/test starts one)"
else
    vk_make_home --folders --user
    plant_deep_record
    vk_start_app "${as_user[@]}" "$app"
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status after the close button" 0 "$(vk_wait_app_exit 20)"
fi
echo "PASS"
