#!/usr/bin/env bash
# --system: root installs into the folders hosts search for every user, with modes every user can
# read whatever root's umask; anyone else is refused with nothing written.
# Runs in a mount namespace of its own with an empty /usr/local/lib where it can; otherwise on the
# real folders, only when no Tavik bundle is there, removing only what it made.
# Usage: system_install.sh <vk_installer> <folder of the packed archives>
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: --system needs root to be tried"
    exit 77
fi
if [ -z "${VK_IN_NAMESPACE:-}" ] && unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private env VK_IN_NAMESPACE=1 bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
system=/usr/local/lib
if [ -n "${VK_IN_NAMESPACE:-}" ]; then
    mount -t tmpfs -o mode=755 tmpfs "$system" || vk_fail "cannot mount an empty $system"
    mount -t tmpfs -o mode=755 tmpfs /var/lib || vk_fail "cannot mount an empty /var/lib"
    echo "  an empty $system and /var/lib of this test's own"
else
    [ -e /var/lib/vk_installer ] || VK_CLEANUP+=("rm -rf /var/lib/vk_installer")
    for f in vst3 clap lv2; do
        [ ! -e "$system/$f/Tavik.$f" ] || { echo "SKIP: $system/$f/Tavik.$f exists and is not this test's"; exit 77; }
        [ -e "$system/$f" ] || VK_CLEANUP+=("rm -rf '$system/$f'")
        VK_CLEANUP+=("rm -rf '$system/$f/Tavik.$f'")
    done
fi

vk_use_archives "$2"
vk_make_home --new-user
chmod 755 "$home"
snapshot() { (find "$system" "$home" -printf '%p %m %s\n' 2>/dev/null) | sort; }
run() { # [as nobody] arguments
    local as=()
    [ "$1" = nobody ] && { as=("${as_user[@]}"); shift; }
    (umask 077; HOME=$home "${as[@]}" "$app" "$@" >"$work/out" 2>"$work/err"); rc=$?
    out=$(cat "$work/out"); err=$(cat "$work/err")
}

echo "1. refused to anyone but root, with nothing written"
before=$(snapshot)
while IFS='|' read -r what args; do
    run nobody $args
    expect_rc 2 "as nobody: $what"
    vk_expect "as nobody: $what" "vk_installer: --system needs root (run it with sudo)" "$err"
    [ -z "$out" ] && [ "$(snapshot)" = "$before" ] || vk_fail "as nobody: $what: something was written or said: $out"
done <<'TABLE'
install|--install all --system
uninstall|--uninstall all --system
status|--status --system
TABLE
run --install all --system --vst3-dir /opt/vst3
expect_rc 2 "--system with --vst3-dir"
[ "$(snapshot)" = "$before" ] || vk_fail "--system with --vst3-dir wrote something"
echo "  with --vst3-dir: ${err%%$'\n'*}"

echo "2. root with umask 077: folders 0755, files with the archive's modes"
run --install all --system --json
expect_rc 0 "--install all --system"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["changed"] and [f["bundle"] for f in s["formats"]] == ["/usr/local/lib/vst3/Tavik.vst3", "/usr/local/lib/clap/Tavik.clap", "/usr/local/lib/lv2/Tavik.lv2"], s' "$work/out" ||
    vk_fail "result: $out"
for f in vst3 clap lv2; do
    vk_expect "$system/$f" 755 "$(stat -c %a "$system/$f")"
    vk_expect_whole "$system/$f" "$f"
    "${as_user[@]}" find "$system/$f/Tavik.$f" -type f -exec cat {} + >/dev/null ||
        vk_fail "nobody cannot read Tavik.$f"
done
echo "  every file as in its archive, readable by nobody"
[ -z "$(find "$home" -mindepth 1)" ] || vk_fail "the home folder was written: $(find "$home" -mindepth 1)"
echo "  no settings file in root's home"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert [e["bundle"] for f in ("VST3","CLAP","LV2") for e in r["formats"][f]] == ["/usr/local/lib/vst3/Tavik.vst3", "/usr/local/lib/clap/Tavik.clap", "/usr/local/lib/lv2/Tavik.lv2"], r' /var/lib/vk_installer/Tavik.json ||
    vk_fail "the system's record: $(cat /var/lib/vk_installer/Tavik.json 2>&1)"
echo "  the record in /var/lib/vk_installer names the system's bundles"

echo "3. status, --if-needed, uninstall"
run --status --system
expect_rc 0 "--status --system"
# CLAP's documented system folder is /usr/lib/clap: the status says who finds the copy here.
vk_expect "status" "VST3  v$VK_PRODUCT_VERSION INSTALLED      $system/vst3/Tavik.vst3|CLAP  v$VK_PRODUCT_VERSION INSTALLED      $system/clap/Tavik.clap|      hosts find $system/clap/Tavik.clap only if their own settings name $system/clap|LV2   v$VK_PRODUCT_VERSION INSTALLED      $system/lv2/Tavik.lv2" "$(tr '\n' '|' <"$work/out" | sed 's/|$//')"
run --install all --system --if-needed --json
expect_rc 0 "--if-needed"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert not s["changed"] and {f["action"] for f in s["formats"]} == {"unchanged"}, s' "$work/out" || vk_fail "second run: $out"
echo "  a second run changes nothing"
run --uninstall all --system
expect_rc 0 "--uninstall all --system"
for f in vst3 clap lv2; do
    [ ! -e "$system/$f/Tavik.$f" ] && [ -z "$(find "$system/$f" -name '.Tavik*')" ] || vk_fail "Tavik.$f or a work file is still there"
done
echo "  removed: $(tr '\n' '|' <"$work/out")"
echo "PASS"
