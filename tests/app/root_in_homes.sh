#!/usr/bin/env bash
# Root and homes: root with another user's HOME (as sudo -E runs it) changes nothing there and says
# what to run instead, so that the user's own run still works; root in its own home works and says
# the copies are root's alone; the questions work for anyone.
# Usage: root_in_homes.sh <vk_installer> <folder of the packed archives>
[ "$(id -u)" = 0 ] || { echo "SKIP: root's runs need root"; exit 77; }
. "$(dirname "$0")/lib.sh"
vk_window_test --display-optional "$1"
vk_use_archives "$2"

user=vkhome$$
chmod 755 "$work"
useradd --create-home --home-dir "$work/$user" --shell /bin/sh "$user" || vk_fail "cannot add the user $user"
VK_CLEANUP+=("userdel $user")
ann=$work/$user
mkdir -p "$work/root-home"
snapshot() { find "$ann" -printf '%p %u %m %s\n' | sort; }
as_root() { # HOME, arguments
    local h=$1
    shift
    HOME=$h "$app" "$@" >"$work/out" 2>"$work/err"
    rc=$?; out=$(cat "$work/out"); err=$(cat "$work/err")
}
refusal="vk_installer: $ann is the home of $user: run it as $user without sudo, or use --system for every user"

echo "1. root with the user's HOME changes nothing there"
before=$(snapshot)
while IFS='|' read -r what args expected; do
    as_root "$ann" $args
    expect_rc 2 "$what"
    vk_expect "$what: the reason" "${expected:-$refusal}" "$err"
    [ -z "$out" ] && [ "$(snapshot)" = "$before" ] || vk_fail "$what: something was written or said: $out; $(diff <(echo "$before") <(snapshot))"
done <<TABLE
install|--install all|
uninstall|--uninstall all|
dry run|--install vst3 --dry-run|
everywhere|--uninstall all --everywhere --json|
no record, into the user's folder|--install clap --no-record|vk_installer: $ann/.clap is in the home of $user: run it as $user without sudo, or use --system for every user
TABLE
echo "  $refusal"

echo "2. questions work for anyone and change nothing"
for args in "--status" "--status --json" "--verify"; do
    as_root "$ann" $args
    [ "$rc" -le 1 ] || vk_fail "root's $args: exit $rc: $err"
    [ "$(snapshot)" = "$before" ] || vk_fail "root's $args wrote something"
done

echo "3. root in its own home, into the user's folder"
as_root "$work/root-home" --install vst3 --vst3-dir "$ann/plugins"
expect_rc 2 "into the user's folder"
vk_expect "its reason" "vk_installer: $ann/plugins is in the home of $user: run it as $user without sudo, or use --system for every user" "$err"
[ "$(snapshot)" = "$before" ] || vk_fail "root wrote into the user's folder"

echo "   the window: its pass fails with the reason, and nothing is written, the framework's helpers' caches neither"
if [ -n "${DISPLAY:-}" ]; then
    VK_HOME=$ann vk_start_app "$app"
    vk_click_at 519 147            # SELECT ALL
    vk_wait_pixel 54 251 '#D3C55F'
    vk_click_at 546 471            # INSTALL
    xdotool mousemove --window "$VK_WINDOW" 300 380
    vk_wait_pixel 54 179 '#111111' # the rows give way to the outcome
    vk_screenshot root-in-a-users-home >/dev/null
    kill "$(vk_program_pid)"
    [ "$(snapshot)" = "$before" ] || vk_fail "the window wrote: $(diff <(echo "$before") <(snapshot))"
else
    echo "   (no display: the window was not tried)"
fi

echo "4. the user's own install works after all that"
HOME=$ann runuser -u "$user" -- "$app" --install all >"$work/out" 2>"$work/err" || vk_fail "the user's install: $(cat "$work/err")"
for f in vst3 clap lv2; do
    vk_expect_whole "$ann/.$f" "$f"
    vk_expect "the user's $f folder's owner" "$user" "$(stat -c %U "$ann/.$f")"
done

echo "5. root in its own home works, and says at a terminal that the copies are its own"
HOME=$work/root-home script -qec "$app --install vst3" /dev/null >"$work/out" 2>&1 || vk_fail "root's own install: $(cat "$work/out")"
grep -qF "vk_installer: these copies are for root alone, in root's own folders; --system installs for every user" "$work/out" ||
    vk_fail "root's note at a terminal: $(cat "$work/out")"
vk_expect_whole "$work/root-home/.vst3" vst3
as_root "$work/root-home" --install vst3
expect_rc 0 "root's own install from a script"
vk_expect "a script's stderr" "" "$err"
echo "PASS"
