#!/usr/bin/env bash
# The installer built for another product of the maker (VK_OTHER_APP: the sample's bundles under
# another name and version, without CLAP), from its command line; then both installers in one
# home, as users will have them: records of their own, the shared settings file, an --everywhere of
# one that never touches the other's bundles, and both at once into the same folders.
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"

for name in VK_OTHER_APP VK_OTHER_NAME VK_OTHER_VERSION VK_ARCHIVES_DIR; do
    [ -n "${!name:-}" ] || vk_fail "$name is not set (tests/CMakeLists.txt hands it over)"
done
this=$app
other=$VK_OTHER_APP
second=$VK_OTHER_NAME

# The formats' lines of a pass, in the table's order: they come as each format ends.
sorted_lines() { sort <<<"$1"; }

echo "== the second product's installer knows it"
app=$other
vk_make_home --folders
run --version
expect_rc 0 "--version"
vk_expect "version line" "vk_installer $VK_INSTALLER_VERSION ($second $VK_OTHER_VERSION)" "$out"

run --help
vk_expect "the help names no other product" "" "$(grep -o "$product" <<<"$out$err" | head -n1)"

echo "== a format it does not come in: refused by name, left out of all"
run --install clap
expect_rc 2 "--install clap"
vk_expect "why" "vk_installer: $second has no CLAP version" "$err"
vk_expect "nothing placed" "" "$(find "$home/.clap" "$home/.vst3" "$home/.lv2" -mindepth 1)"

run --install vst3,clap
expect_rc 2 "--install vst3,clap"
vk_expect "nothing placed with it" "" "$(ls -A "$home/.vst3")"

run --install all
expect_rc 0 "--install all"
vk_expect "the formats it comes in, and only those" \
    "$(printf 'LV2 installed in %s\nVST3 installed in %s' "$home/.lv2" "$home/.vst3")" "$(sorted_lines "$out")"
[ -d "$home/.vst3/$second.vst3" ] && [ -d "$home/.lv2/$second.lv2" ] || vk_fail "the bundles are not in place"
vk_expect "the CLAP folder" "" "$(ls -A "$home/.clap")"
vk_expect "its bundles say its version" "\"Version\": \"$VK_OTHER_VERSION\"," \
    "$(grep -m1 '"Version"' "$home/.vst3/$second.vst3/Contents/Resources/moduleinfo.json" | sed 's/^ *//')"

run --status
expect_rc 0 "--status"
grep -q "^CLAP .*NOT OFFERED" <<<"$out" || vk_fail "CLAP is not said to be not offered: $out"
grep -q "$second has no CLAP version" <<<"$out" || vk_fail "the status does not say why: $out"
grep -q "^VST3 .*INSTALLED" <<<"$out" || vk_fail "VST3 is not installed: $out"

run --status --json
expect_rc 0 "--status --json"
vk_expect "offered, format by format" "VST3 True True|CLAP False False|LV2 True True" "$(python3 -c '
import json, sys
d = json.load(sys.stdin)
print("|".join("%s %s %s" % (f["format"], f["offered"], f["installed"]) for f in d["formats"]))' <<<"$out")"

run --verify
expect_rc 0 "--verify of all: the formats it comes in"

run --install all --if-needed
expect_rc 0 "--install all --if-needed"
grep -q CLAP <<<"$out" && vk_fail "--if-needed spoke of CLAP: $out"

echo "== a copy of an earlier release in a format no longer made: described, removable, never repaired"
unzip -p "$VK_ARCHIVES_DIR/clap.zip" "$product.clap" >"$home/.clap/$second.clap"
run --status
grep -q "^CLAP .*INSTALLED" <<<"$out" || vk_fail "the earlier copy is not shown: $out"
grep -q "$second has no CLAP version; --uninstall clap removes the copy in this folder" <<<"$out" \
    || vk_fail "the earlier copy's line: $out"
run --install all --if-needed
grep -q CLAP <<<"$out" && vk_fail "--if-needed would update a format not offered: $out"
run --uninstall clap
expect_rc 0 "--uninstall clap"
[ ! -e "$home/.clap/$second.clap" ] || vk_fail "the earlier copy is still there"

echo "== two installers of the maker in one home"
app=$this
run --install all
expect_rc 0 "$product --install all"
state="$home/.local/state/vk_installer"
vk_expect "a record each" "$(printf '%s\n' "$product.json" "$product.log" "$second.json" "$second.log" | sort)" \
    "$(ls "$state" | sort)"
grep -q "$second" "$state/$product.json" && vk_fail "$product's record names $second"
grep -q "$product" "$state/$second.json" && vk_fail "$second's record names $product"

vk_expect "the settings file keeps every key and the note" \
    "CLAP_Path=$home/.clap Important_Note: LV2_Path=$home/.lv2 VST3_Path=$home/.vst3" \
    "$(python3 -c '
import re, sys
# "Important_Note:" is a name XML allows and namespace-aware parsers refuse: read the attributes as text.
text = open(sys.argv[1], encoding="utf-8").read()
pairs = re.findall(r"\s([A-Za-z_][A-Za-z0-9_:]*)=\"([^\"]*)\"", text.split("?>", 1)[1])
print(" ".join(sorted(k + ("=" + v if k.endswith("_Path") else "") for k, v in pairs)))' \
        "$home/Music/Vornak/PluginManagerSettings.txt")"

app=$other
run --status
grep -q "$product" <<<"$out" && vk_fail "$second's status speaks of $product's bundles: $out"
app=$this
run --status
grep -q "$second" <<<"$out" && vk_fail "$product's status speaks of $second's bundles: $out"

before=$(for f in vst3 clap lv2; do vk_tree_digest "$home/.$f/$product.$f"; done)
app=$other
run --uninstall all --everywhere
expect_rc 0 "$second --uninstall all --everywhere"
[ ! -e "$home/.vst3/$second.vst3" ] && [ ! -e "$home/.lv2/$second.lv2" ] || vk_fail "$second's bundles are still there"
vk_expect "$product's bundles untouched" "$before" "$(for f in vst3 clap lv2; do vk_tree_digest "$home/.$f/$product.$f"; done)"

echo "== both at once, into the same folders"
app=$this
run --uninstall all
expect_rc 0 "$product --uninstall all"
HOME=$home "$this" --install all >"$work/a.out" 2>&1 &
first=$!
HOME=$home "$other" --install all >"$work/b.out" 2>&1 &
second_pid=$!
wait "$first" || vk_fail "$product's pass failed beside $second's: $(cat "$work/a.out")"
wait "$second_pid" || vk_fail "$second's pass failed beside $product's: $(cat "$work/b.out")"
app=$this
run --verify
expect_rc 0 "$product --verify after both: $out"
app=$other
run --verify
expect_rc 0 "$second --verify after both: $out"
echo "ok"
