#!/usr/bin/env bash
# --system: root installs where every format's hosts look without a setting, with modes every user
# can read whatever root's umask; anyone may ask, no one else may change; a copy a package placed
# is left to the package manager.
# Runs in a mount namespace of its own: empty /usr/local/lib and /var/lib, and /usr/lib under an
# overlay whose writes vanish with the test.
# Usage: system_install.sh <vk_installer> <folder of the packed archives>
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: --system needs root to be tried"
    exit 77
fi
if [ -z "${VK_IN_NAMESPACE:-}" ]; then
    unshare -m --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace to keep the system's folders as they are"; exit 77; }
    exec unshare -m --propagation private env VK_IN_NAMESPACE=1 bash "$0" "$@"
fi

. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
system=/usr/local/lib
layer=$(mktemp -d)
mount -t tmpfs -o mode=755 tmpfs "$system" || vk_fail "cannot mount an empty $system"
mount -t tmpfs -o mode=755 tmpfs /var/lib || vk_fail "cannot mount an empty /var/lib"
mount -t tmpfs tmpfs "$layer" && mkdir "$layer/upper" "$layer/work" &&
    mount -t overlay overlay -o "lowerdir=/usr/lib,upperdir=$layer/upper,workdir=$layer/work" /usr/lib ||
    vk_fail "cannot lay an overlay over /usr/lib"
echo "  an empty $system and /var/lib, and /usr/lib under an overlay, of this test's own"
declare -A bundle=([vst3]="$system/vst3/$product.vst3" [clap]="/usr/lib/clap/$product.clap" [lv2]="$system/lv2/$product.lv2")

vk_use_archives "$2"
vk_make_home --new-user
chmod 755 "$home"
snapshot() { (find "$system" /usr/lib/clap /var/lib "$home" -printf '%p %m %s\n' 2>/dev/null) | sort; }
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
TABLE
run --install all --system --vst3-dir /opt/vst3
expect_rc 2 "--system with --vst3-dir"
[ "$(snapshot)" = "$before" ] || vk_fail "--system with --vst3-dir wrote something"
echo "  with --vst3-dir: ${err%%$'\n'*}"

echo "2. root with umask 077: folders 0755, files with the archive's modes"
run --install all --system --json
expect_rc 0 "--install all --system"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["changed"] and [f["bundle"] for f in s["formats"]] == sys.argv[2:], s' "$work/out" \
    "${bundle[vst3]}" "${bundle[clap]}" "${bundle[lv2]}" || vk_fail "result: $out"
for f in vst3 clap lv2; do
    folder=$(dirname "${bundle[$f]}")
    vk_expect "$folder" 755 "$(stat -c %a "$folder")"
    vk_expect_whole "$folder" "$f"
    "${as_user[@]}" find "${bundle[$f]}" -type f -exec cat {} + >/dev/null ||
        vk_fail "nobody cannot read $product.$f"
done
echo "  every file as in its archive, readable by nobody"
[ -z "$(find "$home" -mindepth 1)" ] || vk_fail "the home folder was written: $(find "$home" -mindepth 1)"
echo "  no settings file in root's home"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert [e["bundle"] for f in ("VST3","CLAP","LV2") for e in r["formats"][f]] == sys.argv[2:], r' "/var/lib/vk_installer/$product.json" \
    "${bundle[vst3]}" "${bundle[clap]}" "${bundle[lv2]}" || vk_fail "the system's record: $(cat "/var/lib/vk_installer/$product.json" 2>&1)"
echo "  the record in /var/lib/vk_installer names the system's bundles"

echo "3. every user's hosts find every copy, with no setting; anyone may ask"
run nobody --status --system --json
expect_rc 0 "--status --system as nobody"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert [(f["installed"], f["visibleToHosts"]) for f in s["formats"]] == [(True, True)] * 3, s' "$work/out" ||
    vk_fail "status: $out"
# The CLAP format's search, from its documentation: CLAP_PATH, ~/.clap, /usr/lib/clap, each recursively.
found=$(env -u CLAP_PATH bash -c 'for d in ${CLAP_PATH//:/ } "$1/.clap" /usr/lib/clap; do [ -d "$d" ] && find "$d" -name "*.clap"; done' _ "$home")
vk_expect "a CLAP host's search" "${bundle[clap]}" "$found"
run nobody --verify --system
expect_rc 0 "--verify --system as nobody"

echo "4. a copy a package placed is the package manager's"
mkdir -p /var/lib/dpkg/info
printf '/usr/lib/clap\n%s\n' "${bundle[clap]}" >"/var/lib/dpkg/info/$package_name-clap:amd64.list"
placed=$(vk_tree_digest "${bundle[clap]}")
for args in "--install all --system" "--uninstall all --system"; do
    run $args
    expect_rc 1 "$args over a packaged CLAP"
    vk_expect "$args: the reason" "CLAP failed: ${bundle[clap]} belongs to the package $package_name-clap: install or remove it with the package manager" \
        "$(grep CLAP <<<"$err")"
    vk_expect "$args: the packaged copy" "$placed" "$(vk_tree_digest "${bundle[clap]}")"
done
run --uninstall clap --system --everywhere
expect_rc 0 "--everywhere over a packaged CLAP"
vk_expect "--everywhere: the line" "left ${bundle[clap]}: it belongs to the package $package_name-clap: install or remove it with the package manager" "$(grep left <<<"$out")"
[ -e "${bundle[clap]}" ] || vk_fail "--everywhere removed the packaged copy"
rm "/var/lib/dpkg/info/$package_name-clap:amd64.list"
run --install all --system
expect_rc 0 "--install all --system once the package is gone"

echo "5. --if-needed, uninstall"
run --install all --system --if-needed --json
expect_rc 0 "--if-needed"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert not s["changed"] and {f["action"] for f in s["formats"]} == {"unchanged"}, s' "$work/out" || vk_fail "second run: $out"
echo "  a second run changes nothing"
run --uninstall all --system
expect_rc 0 "--uninstall all --system"
for f in vst3 clap lv2; do
    [ ! -e "${bundle[$f]}" ] && [ -z "$(find "$(dirname "${bundle[$f]}")" -name ".$product*")" ] || vk_fail "$product.$f or a work file is still there"
done
echo "  removed: $(tr '\n' '|' <"$work/out")"
echo "PASS"
