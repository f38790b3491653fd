#!/usr/bin/env bash
# The record of installed copies and a status that changes nothing, through the real program's
# command line: no display, a home folder of its own.
# Usage: record_and_status.sh <vk_installer>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"

# Names, types, sizes, modification times and modes of everything in the home folder.
snapshot() { (cd "$home" && find . -printf '%p %y %s %T@ %m\n' | sort); }

# The recorded bundles of one format, one per line.
recorded() {
    python3 -c 'import json, sys; print("\n".join(e["bundle"] for e in json.load(open(sys.argv[1]))["formats"][sys.argv[2]]))' "$record" "$1"
}

# Keeps the record and the log of a step beside the test's other artifacts.
keep() {
    { echo "== $1: $record"; cat "$record"; echo "== $log"; cat "$log"; } >>"$VK_ARTIFACTS/$VK_TEST_NAME-record.txt"
}
: >"$VK_ARTIFACTS/$VK_TEST_NAME-record.txt"

echo "1. --status changes nothing on disk"
while IFS='|' read -r what; do
    vk_make_home
    case "$what" in
        "missing folders and a set-aside bundle")
            printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s" CLAP_Path="%s" LV2_Path="%s"/>\n' \
                "$home/studio/vst3" "/nonexistent-vk-usbdisk/clap" "$home/.lv2" >"$settings"
            mkdir -p "$home/studio/vst3/.$product.vst3.vk-work/old/Contents" "$home/.lv2"
            printf '{"Version": "%s"}\n' "$VK_PRODUCT_VERSION" >"$home/studio/vst3/.$product.vst3.vk-work/old/Contents/moduleinfo.json"
            ;;
        "an empty folder at the settings file's path")
            mkdir "$settings"
            ;;
        "no settings file")
            ;;
    esac
    before=$(snapshot)
    for args in "--status" "--status --json"; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 0 "$what: $args"
        [ "$(snapshot)" = "$before" ] || vk_fail "$what: $args changed the home folder: $(diff <(echo "$before") <(snapshot))"
    done
    [ ! -e /nonexistent-vk-usbdisk ] || vk_fail "$what: a missing drive's folder was made"
    echo "  $what: unchanged"
done <<'TABLE'
missing folders and a set-aside bundle
an empty folder at the settings file's path
no settings file
TABLE
# Nor does an uninstall make the folders it has nothing to remove from.
vk_make_home
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s" CLAP_Path="%s" LV2_Path="%s"/>\n' \
    "$home/studio/vst3" "$home/studio/clap" "$home/studio/lv2" >"$settings"
run --uninstall all
expect_rc 0 "--uninstall all with the folders missing"
[ ! -e "$home/studio" ] || vk_fail "--uninstall all made the folders it removes from: $(find "$home/studio")"
echo "  --uninstall all: no folder made"

# The last home of the table but one still holds the set-aside bundle: described, not restored.
vk_make_home --new-user
mkdir -p "$home/.vst3/.$product.vst3.vk-work/old"
run --status
vk_expect "set aside" "      an interrupted pass left $product.vst3 set aside; the next install or window start puts it back" "$(sed -n 2p "$work/out")"
run --status --json
python3 -c 'import json, sys; f = json.load(open(sys.argv[1]))["formats"]; assert f[0]["setAside"] == sys.argv[2] and f[1]["setAside"] is None, f' \
    "$work/out" "$home/.vst3/.$product.vst3.vk-work/old" || vk_fail "setAside in JSON: $out"

echo "2. the record across install, folder change, reinstall and uninstall everywhere"
vk_make_home
run --install all
expect_rc 0 "--install all"
vk_expect "recorded after install" "$home/.vst3/$product.vst3" "$(recorded VST3)"
keep "after --install all"

# The folder changes, as the settings panel changes it.
sed -i "s|VST3_Path=\"[^\"]*\"|VST3_Path=\"$home/studio/vst3\"|; s|LV2_Path=\"[^\"]*\"|LV2_Path=\"$home/studio/lv2\"|" "$settings"
run --status
expect_rc 0 "--status after the folder change"
vk_expect "the old copy named" "VST3  NOT INSTALLED         $home/studio/vst3/$product.vst3|      also in $home/.vst3/$product.vst3 (v$VK_PRODUCT_VERSION): found first by VST3 hosts; --uninstall vst3 --everywhere removes it" \
    "$(sed -n '1,2p' "$work/out" | tr '\n' '|' | sed 's/|$//')"
keep "after the folder change"

run --install all
expect_rc 0 "reinstall into the new folders"
vk_expect "recorded after reinstall" "$home/.vst3/$product.vst3 $home/studio/vst3/$product.vst3" "$(recorded VST3 | tr '\n' ' ' | sed 's/ $//')"
vk_expect "CLAP once" "$home/.clap/$product.clap" "$(recorded CLAP)"
run --status --json
python3 - "$work/out" "$home" "$VK_PRODUCT_VERSION" "$product" <<'PY' || vk_fail "otherCopies: $out"
import json, sys
s = json.load(open(sys.argv[1])); home, version, product = sys.argv[2:5]
v, c, l = s["formats"]
assert v["installed"] and v["folder"] == f"{home}/studio/vst3", v
assert v["otherCopies"] == [{"bundle": f"{home}/.vst3/{product}.vst3", "version": version, "origin": "earlierInstall"}], v
assert c["otherCopies"] == [], c
assert l["otherCopies"] == [{"bundle": f"{home}/.lv2/{product}.lv2", "version": version, "origin": "earlierInstall"}], l
PY
keep "after the reinstall"

# Without --everywhere the old copies stay, and the status names them.
run --uninstall vst3
vk_expect "plain uninstall" "VST3 removed from $home/studio/vst3" "$out"
run --status
case "$out" in *"also in $home/.vst3/$product.vst3 (v$VK_PRODUCT_VERSION)"*) ;; *) vk_fail "what stays is not named: $out" ;; esac

# A copy this installer did not place, in a folder of another tool and beside a recorded one.
mkdir -p "$home/other-tool/$product.vst3/Contents" "$home/.lv2/Other.lv2"
run --uninstall all --everywhere
expect_rc 0 "--uninstall all --everywhere"
vk_expect "everywhere lines" "VST3 was not installed in $home/studio/vst3|CLAP removed from $home/.clap|LV2 removed from $home/studio/lv2|VST3 removed from $home/.vst3|LV2 removed from $home/.lv2" \
    "$(tr '\n' '|' <"$work/out" | sed 's/|$//')"
for f in .vst3/$product.vst3 .clap/$product.clap .lv2/$product.lv2 studio/vst3/$product.vst3 studio/lv2/$product.lv2; do
    [ ! -e "$home/$f" ] || vk_fail "$f left"
done
[ -d "$home/other-tool/$product.vst3/Contents" ] && [ -d "$home/.lv2/Other.lv2" ] || vk_fail "a copy this installer did not place was removed"
for f in VST3 CLAP LV2; do [ -z "$(recorded $f)" ] || vk_fail "$f still recorded: $(recorded $f)"; done
[ -z "$(find "$home" -name ".$product.*")" ] || vk_fail "work or lock files left: $(find "$home" -name ".$product.*")"
keep "after --uninstall all --everywhere"
vk_expect "log lines" 12 "$(grep -c . "$log")"
echo "  record and log: $VK_ARTIFACTS/$VK_TEST_NAME-record.txt"

echo "3. a broken record is rebuilt, and that is said"
printf '{ "formats": { "VST3": [ {"bundle": 12' >"$record"
run --install vst3
expect_rc 0 "--install over a broken record"
vk_expect "the loss said with the format's line" "VST3 installed in $home/studio/vst3|VST3 note: not kept in the record of installed copies: the copies placed before this pass, since the record could not be read (not valid JSON: 1:39: error: Expected ',' or '}') and was started again" \
    "$(tr '\n' '|' <<<"$out" | sed 's/|$//')"
vk_expect "rebuilt" "$home/studio/vst3/$product.vst3" "$(recorded VST3)"
# A state folder that is a link is not written through; the JSON says so at its top.
mv "$(dirname "$record")" "$work/state-elsewhere"
ln -s "$work/state-elsewhere" "$(dirname "$record")"
run --install vst3 --json
expect_rc 0 "--install with a linked state folder"
vk_expect "the note in JSON" "[\"VST3: not kept in the record of installed copies: $(dirname "$record") is a link, not a folder\"]" \
    "$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["notes"]))' "$work/out")"
rm "$(dirname "$record")"
mv "$work/state-elsewhere" "$(dirname "$record")"

echo "4. two command lines at once each keep their copy"
vk_make_home --new-user
for round in $(seq 10); do
    HOME=$home "$app" --install vst3 --vst3-dir "$home/a$round" >"$work/a" 2>&1 & a=$!
    HOME=$home "$app" --install vst3 --vst3-dir "$home/b$round" >"$work/b" 2>&1 & b=$!
    wait $a || vk_fail "round $round: $(cat "$work/a")"
    wait $b || vk_fail "round $round: $(cat "$work/b")"
done
vk_expect "recorded copies" 20 "$(recorded VST3 | grep -c .)"
vk_expect "log lines" 20 "$(grep -c . "$log")"
vk_expect "nothing else in the state folder" "$product.json $product.log" "$(ls -A "$(dirname "$record")" | tr '\n' ' ' | sed 's/ $//')"

echo "5. --help says where the record lies and what --everywhere does"
run --help
case "$out" in *"--everywhere"*"did not place are left alone"*"vk_installer/$product.json"*"$product.log"*) ;; *) vk_fail "--help: $out" ;; esac
if [ "$(id -u)" = 0 ]; then
    echo "6. an ordinary user keeps a record of their own"
    vk_make_home --new-user --user
    as_nobody() { HOME=$home "${as_user[@]}" "$app" "$@" >"$work/out" 2>&1; }
    as_nobody --install vst3 --vst3-dir "$home/old" || vk_fail "as nobody: $(cat "$work/out")"
    as_nobody --install vst3 || vk_fail "as nobody: $(cat "$work/out")"
    vk_expect "owner of the record" "65534" "$(stat -c %u "$record")"
    before=$(snapshot)
    as_nobody --status || vk_fail "as nobody: --status"
    grep -q "also in $home/old/$product.vst3 (v$VK_PRODUCT_VERSION)" "$work/out" || vk_fail "as nobody: $(cat "$work/out")"
    [ "$(snapshot)" = "$before" ] || vk_fail "as nobody: --status changed the home folder"
    as_nobody --uninstall vst3 --everywhere || vk_fail "as nobody: $(cat "$work/out")"
    [ ! -e "$home/old/$product.vst3" ] && [ ! -e "$home/.vst3/$product.vst3" ] && [ -z "$(recorded VST3)" ] ||
        vk_fail "as nobody: everywhere left $(recorded VST3)"
    echo "  installed twice, asked and removed everywhere as nobody"
fi
echo "PASS"
