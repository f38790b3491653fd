#!/usr/bin/env bash
# The command line as scripts and configuration tools use it: arguments taken byte for byte,
# output that cannot be lost unnoticed, JSON that names only the paths used, installs that leave
# a whole copy alone, results that say what changed, and the line said while another installer
# holds a bundle.
# Usage: scripting.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
vk_use_archives "$2"
# Checks the JSON on stdout with a Python expression over s (the document) and home.
expect_json() {
    python3 - "$work/out" "$home" "$2" <<'PY' || vk_fail "$1: $out"
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8")); home = sys.argv[2]
assert eval(sys.argv[3]), s
PY
}

echo "1. arguments reach the disk byte for byte"
while IFS='|' read -r what name; do
    vk_make_home
    folder="$home/$name"
    for form in separate joined; do
        rm -rf "$folder"
        if [ $form = separate ]; then run --install vst3 --vst3-dir "$folder"; else run --install vst3 "--vst3-dir=$folder"; fi
        expect_rc 0 "$what ($form)"
        vk_whole "$folder" vst3 || vk_fail "$what ($form): not installed in '$folder': $(ls -b "$home")"
        # Lines for people write control characters as escapes, as ls -b does.
        shown=$(printf '%s' "$folder" | sed 's/\\/\\\\/g; s/\t/\\t/g')
        vk_expect "$what ($form): line" "VST3 installed in $shown" "$out"
    done
    [ "$(find "$home" -mindepth 1 -maxdepth 1 ! -name Music ! -name .vst3 ! -name .clap ! -name .lv2 ! -name .local | wc -l)" = 1 ] ||
        vk_fail "$what: another folder made: $(ls -ab "$home")"
    run --status --json --vst3-dir "$folder"
    expect_json "$what: JSON" "s['formats'][0]['folder'] == home + '/' + $(printf '%s' "$name" | python3 -c 'import sys; print(repr(sys.stdin.read()))')"
    run --status --vst3-dir "$folder"
    vk_expect "$what: status line" "VST3  v$VK_PRODUCT_VERSION INSTALLED      $shown/$product.vst3" "$(sed -n 1p "$work/out")"
done <<'TABLE'
non-ASCII|café ♪ 音
a trailing space|studio 
a leading space| studio
quotes and a tab|"a"	'b'
TABLE

bad=$(printf 'Pl\xfcgins')

echo "2. output that cannot be written is an error, after the work"
while IFS='|' read -r what args; do
    for sink in full closed; do
        vk_make_home
        if [ $sink = full ]; then HOME=$home "$app" $args >/dev/full 2>"$work/err"; rc=$?
        else HOME=$home "$app" $args >&- 2>"$work/err"; rc=$?; fi
        out=; err=$(cat "$work/err")
        expect_rc 1 "$what with stdout $sink"
        reason=$([ $sink = full ] && echo "No space left on device" || echo "Bad file descriptor")
        grep -qxF "vk_installer: write error: $reason" "$work/err" || vk_fail "$what with stdout $sink: said nothing of it: $err"
        case "$args" in *--install*) vk_whole "$home/.vst3" vst3 || vk_fail "$what with stdout $sink: not installed" ;; esac
        echo "  $what, stdout $sink: exit $rc"
    done
done <<'TABLE'
--status|--status
--status --json|--status --json
--version|--version
--install|--install vst3
TABLE
vk_make_home
touch "$home/file"
HOME=$home "$app" --install vst3,clap --vst3-dir "$home/file/x" >/dev/null 2>/dev/full; rc=$?
out=; err=
expect_rc 1 "a failure line to a full stderr"
vk_whole "$home/.clap" clap || vk_fail "CLAP not installed beside the failure"
vk_make_home
HOME=$home "$app" --install vst3 >"$work/out" 2>&-; rc=$?
out=$(cat "$work/out"); err=
expect_rc 0 "stderr closed, nothing to say there"
# A reader that has gone: the shell's usual SIGPIPE, silently, once the work is done; a failed
# format keeps its status, which SIGPIPE would hide.
vk_make_home
touch "$home/file"
python3 - "$app" "$home" "$product" <<'PY' || vk_fail "broken pipe"
import os, signal, subprocess, sys
app, home, product = sys.argv[1:4]
for args, status in ((["--help"], -signal.SIGPIPE), (["--install", "lv2"], -signal.SIGPIPE),
                     (["--install", "vst3,clap", "--vst3-dir", home + "/file/x"], 1)):
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run([app] + args, stdout=w, stderr=subprocess.PIPE, env=dict(os.environ, HOME=home))
    os.close(w)
    assert p.returncode == status, (args, p.returncode)
    assert (p.stderr == b"") == (status != 1), (args, p.stderr)
    print(f"  {' '.join(args)} into a closed pipe: exit {p.returncode}")
assert os.path.exists(os.path.join(home, f".lv2/{product}.lv2/manifest.ttl"))
assert os.path.exists(os.path.join(home, f".clap/{product}.clap"))
PY

echo "3. JSON never names another path"
vk_make_home
bad_home=$home
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s/Pl\xfcgins" CLAP_Path="%s/caf\xc3\xa9" LV2_Path="%s/lv2"/>\n' \
    "$home" "$home" "$home" >"$settings"
run --install vst3,clap --json
expect_rc 0 "install into a folder that is not UTF-8"
[ -f "$home/$bad/$product.vst3/Contents/Resources/moduleinfo.json" ] || vk_fail "not installed in the folder's own bytes: $(ls -b "$home")"
hex=$(printf '%s' "$home/$bad" | od -An -tx1 | tr -d ' \n')
bundle_hex=$(printf '%s' "$home/$bad/$product.vst3" | od -An -tx1 | tr -d ' \n')
expect_json "install result" "s['formats'][0]['bundle'] is None and s['formats'][0]['bundleHex'] == '$bundle_hex' and s['formats'][1]['bundle'] == home + '/café/$product.clap' and 'bundleHex' not in s['formats'][1]"
run --status --json
expect_json "status" "s['formats'][0]['folder'] is None and s['formats'][0]['folderHex'] == '$hex' and s['formats'][0]['installed'] and s['formats'][1]['folder'] == home + '/café'"
echo "  folder null, folderHex $hex"

echo "4. --if-needed and the results for tools"
vk_make_home
step() { # what, arguments, expected rc, Python check
    run $2
    expect_rc "$3" "$1"
    expect_json "$1" "$4"
    echo "  $1: changed $(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(str(s["changed"]).lower(), [f["action"] for f in s["formats"]])' "$work/out")"
}
actions() { echo "[f['action'] for f in s['formats']] == $1"; }
step "first install" "--install all --if-needed --json" 0 "s['changed'] is True and $(actions "['installed']*3") and all(f['reason'] is None for f in s['formats'])"
for f in vst3 clap lv2; do vk_whole "$home/.$f" $f || vk_fail "first install: $f"; done
step "second run" "--install all --if-needed --json" 0 "s['changed'] is False and $(actions "['unchanged']*3")"
printf '{ "Version": "%s" }' "$older_version" >"$home/.vst3/$product.vst3/Contents/Resources/moduleinfo.json"
: >"$home/.clap/$product.clap"
step "an older VST3, a truncated CLAP" "--install all --if-needed --json" 0 "s['changed'] is True and $(actions "['updated', 'repaired', 'unchanged']")"
for f in vst3 clap lv2; do vk_whole "$home/.$f" $f || vk_fail "after the repair: $f"; done
step "without --if-needed" "--install clap --json" 0 "s['changed'] is True and $(actions "['installed']") and len(s['formats']) == 1"
run --install all --if-needed
expect_rc 0 "--if-needed as text"
vk_expect "text lines" "VST3 left as it is in $home/.vst3: whole and current" "$(sed -n 1p "$work/out")"
step "uninstall" "--uninstall vst3,lv2 --json" 0 "s['changed'] is True and $(actions "['removed', 'removed']")"
step "uninstall again" "--uninstall vst3 --json" 0 "s['changed'] is False and $(actions "['absent']")"
touch "$home/file"
step "a failure" "--install vst3,lv2 --json --vst3-dir $home/file/x" 1 \
    "s['changed'] is True and $(actions "['failed', 'installed']") and s['formats'][0]['reason'].startswith('cannot create folder') and s['formats'][1]['reason'] is None"
[ -z "$err" ] || vk_fail "--json: the failure was also said on stderr: $err"
run --uninstall all --if-needed
expect_rc 2 "--if-needed with --uninstall"

echo "5. said at once while another installer holds a bundle"
for quiet in "" --quiet; do
    vk_make_home
    mkdir -p "$home/.vst3"
    rm -f "$work/release"
    flock "$home/.vst3/.$product.vst3.vk-lock" sh -c "while [ ! -e '$work/release' ]; do sleep 0.05; done" &
    holder=$!
    VK_CLEANUP+=("touch '$work/release'")
    for _ in $(seq 100); do [ -e "$home/.vst3/.$product.vst3.vk-lock" ] && break; sleep 0.05; done
    HOME=$home "$app" --install vst3 $quiet >"$work/out" 2>"$work/err" &
    installer=$!
    # Waiting: it has the lock file open and blocks on it.
    for _ in $(seq 200); do
        ls -l "/proc/$installer/fd" 2>/dev/null | grep -q 'vk-lock' && break
        sleep 0.05
    done
    ls -l "/proc/$installer/fd" 2>/dev/null | grep -q 'vk-lock' || vk_fail "the installer never reached the lock"
    line=
    for _ in $(seq 200); do
        line=$(cat "$work/err")
        [ -n "$line$quiet" ] && break
        sleep 0.05
    done
    [ -n "$quiet" ] || vk_expect "waiting line" "waiting up to 30 s: another installer is working on $product.vst3" "$line"
    kill -0 $holder 2>/dev/null && kill -0 $installer 2>/dev/null || vk_fail "the wait ended before the line was checked"
    [ ! -e "$home/.vst3/$product.vst3" ] || vk_fail "installed while another installer held the bundle"
    touch "$work/release"
    wait $installer; rc=$?
    out=$(cat "$work/out"); err=$(cat "$work/err")
    expect_rc 0 "after the wait"
    vk_whole "$home/.vst3" vst3 || vk_fail "not installed after the wait"
    [ -n "$quiet" ] && vk_expect "quiet: nothing said" "" "$out$err"
    wait $holder
done
echo "6. one updating progress line on a terminal, cleared at the end"
if command -v script >/dev/null && strace -f -qq -o /dev/null true >/dev/null 2>&1; then
    for quiet in "" --quiet; do
        vk_make_home
        # A terminal for both outputs; flushes slowed so that the progress is seen to move.
        HOME=$home script -qfec "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_exit=200000 $(realpath "$app") --install all $quiet" \
            "$work/typescript" >/dev/null 2>&1 </dev/null
        python3 - "$work/typescript" "$home" "$quiet" <<'PY' || vk_fail "terminal output${quiet:+ with $quiet}: $(cat -v "$work/typescript")"
import re, sys
# Run as root (as CI runs it), the program first says at a terminal that the copies are root's alone.
text = "\n".join(l for l in open(sys.argv[1], "rb").read().decode().split("\n")
                 if not l.startswith("Script ") and not l.startswith("vk_installer: these copies are for root alone"))
home, quiet = sys.argv[2], sys.argv[3]
progress = re.findall(r"\rinstalling (\d+)%(?: \(([A-Z0-9, ]+)\))?\x1b\[K", text)
if quiet:
    assert not progress and "installing" not in text, text
else:
    assert len(progress) >= 2, progress
    shares = [int(p) for p, _ in progress]
    assert shares == sorted(shares) and shares[-1] > shares[0] and shares[-1] < 100, shares
    assert progress[0][1] == "VST3, CLAP, LV2", progress
    # Every line of a format starts at the line's beginning: the progress line was cleared first.
    lines = re.sub(r"\rinstalling [^\r]*\x1b\[K", "", text).replace("\r\x1b[K", "")
    assert sorted(l for l in lines.replace("\r", "").split("\n") if l) == sorted(
        f"{f} installed in {home}/.{f.lower()}" for f in ("VST3", "CLAP", "LV2")), repr(lines)
    assert text.endswith("\r\x1b[K") or "\r\x1b[K" in text[text.rfind("installing"):], repr(text[-200:])
    print(f"  {len(progress)} updates: {', '.join(f'{p}% ({f})' for p, f in progress[:2])} ... {progress[-1][0]}% ({progress[-1][1]}), then cleared")
PY
        [ -z "$quiet" ] || echo "  with --quiet: no progress line"
    done
else
    echo "  (no script or strace here: not tried)"
fi
echo "PASS"
