#!/usr/bin/env bash
# Folders named in bytes that are not UTF-8 (Latin-1, as older tools write them) are installed
# into, recorded, found, updated and cleaned up as themselves: nothing left behind, nothing lost.
# Usage: latin1_folder.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
vk_use_archives "$2"

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
shown() { printf '%s' "$1" | od -An -c | tr -d '\n' | sed 's/   / /g'; }
check() { # what, Python expression over s (the JSON on stdout, if any), r (the record), latin and odd (the folders' hex)
    python3 - "$work/out" "$record" "$2" "$(hex "$latin")" "$(hex "$odd")" <<'PY' || vk_fail "$1: $out"
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8")) if open(sys.argv[1], "rb").read(1) == b"{" else None
r = json.load(open(sys.argv[2], encoding="utf-8"))
latin, odd = sys.argv[4], sys.argv[5]
assert eval(sys.argv[3]), (s, r)
PY
}
no_leftovers() {
    local found
    found=$(find "$home" -name ".$product.*.vk-*" | od -An -c | head -4)
    [ -z "$found" ] || vk_fail "$1: left behind: $found"
}
settings_for() { # VST3, CLAP and LV2 folders
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s" CLAP_Path="%s" LV2_Path="%s"/>\n' \
        "$1" "$2" "$3" >"$settings"
}

vk_make_home
latin=$(printf '%s/Pl\xfcgins' "$home")
odd=$(printf '%s/\xff\xfe caf\xe9' "$home")
settings_for "$latin" "$latin" "$odd"
settings_before=$(od -An -tx1 "$settings")
bundle_hex() { echo "'$(hex "$1/$product.$2")'"; }

echo "1. installed twice: the bundles in the folders' own bytes, nothing left beside them"
for round in first second; do
    run --install all
    expect_rc 0 "$round install"
    vk_whole "$latin" vst3 && vk_whole "$latin" clap && vk_whole "$odd" lv2 || vk_fail "$round install: not whole: $(ls -b "$home")"
    # Each format's line comes as it ends, in any order.
    vk_expect "$round install: lines name the folder as ls -b does" \
        "CLAP installed in $home/Pl\\374gins|LV2 installed in $home/\\377\\376 caf\\351|VST3 installed in $home/Pl\\374gins" \
        "$(printf '%s\n' "$out" | LC_ALL=C sort | paste -sd '|')"
    no_leftovers "$round install"
done
check "the record keeps each path by its bytes" \
    "[(e['bundle'], e['bundleHex']) for f in ('VST3', 'CLAP', 'LV2') for e in r['formats'][f]] == [(None, $(bundle_hex "$latin" vst3)), (None, $(bundle_hex "$latin" clap)), (None, $(bundle_hex "$odd" lv2))]"
grep -aqF "$latin/$product.clap" "$log" || vk_fail "the log does not name the folder's bytes: $(od -c "$log" | tail -4)"
echo "  record: bundleHex $(hex "$latin/$product.vst3")"

echo "2. an older copy is updated in place"
printf '{ "Version": "%s" }' "$older_version" >"$latin/$product.vst3/Contents/Resources/moduleinfo.json"
run --install all --if-needed --json
expect_rc 0 "update"
check "update" "[f['action'] for f in s['formats']] == ['updated', 'unchanged', 'unchanged'] and s['formats'][0]['bundleHex'] == $(bundle_hex "$latin" vst3)"
vk_whole "$latin" vst3 || vk_fail "update: not whole"
no_leftovers "update"

echo "3. the status finds each copy where it is"
run --status --json
expect_rc 0 "status"
check "status" "[(f['folder'], f['folderHex'], f['installed'], f['whole']) for f in s['formats']] == [(None, latin, True, True), (None, latin, True, True), (None, odd, True, True)]"
run --status
vk_expect "status line" "CLAP  v$VK_PRODUCT_VERSION INSTALLED      $home/Pl\\374gins/$product.clap" "$(grep "^CLAP" "$work/out")"

extra=$(printf 'extra \xe9t\xe9.ttl')
touch "$odd/$product.lv2/$extra"
run --verify lv2 --json
expect_rc 0 "verify with an extra file named in Latin-1"
check "the problem names the file by its bytes" "s['formats'][0]['problems'] == ['extra file $product.lv2/extra \ufffdt\ufffd.ttl'] and s['formats'][0]['problemsHex'][0].endswith('$(hex "/$extra")')"
rm "$odd/$product.lv2/$extra"

echo "4. uninstall, and a folder given as an argument"
run --uninstall clap
expect_rc 0 "uninstall"
[ ! -e "$latin/$product.clap" ] || vk_fail "uninstall: the CLAP copy is still there"
no_leftovers "uninstall"
check "uninstall: the record forgets the copy" "r['formats']['CLAP'] == [] and len(r['formats']['VST3']) == 1"
argument=$(printf '%s/arg\xe9' "$home")
run --install clap --clap-dir "$argument"
expect_rc 0 "install by argument"
vk_whole "$argument" clap || vk_fail "install by argument: not in the argument's folder: $(ls -b "$home")"
no_leftovers "install by argument"
[ "$(od -An -tx1 "$settings")" = "$settings_before" ] || vk_fail "the settings file changed: $(od -c "$settings" | head)"

echo "5. --everywhere removes every recorded copy once the settings name other folders"
settings_for "$home/.vst3" "$home/.clap" "$home/.lv2"
run --uninstall all --everywhere --json
expect_rc 0 "everywhere"
for gone in "$latin/$product.vst3" "$odd/$product.lv2" "$argument/$product.clap"; do
    [ ! -e "$gone" ] || vk_fail "everywhere: $(shown "$gone") is still there"
done
no_leftovers "everywhere"
check "everywhere: the record is empty" "all(r['formats'][f] == [] for f in ('VST3', 'CLAP', 'LV2'))"
echo "  nothing left in $(ls -b "$home" | paste -sd ' ')"
echo "PASS"
