#!/usr/bin/env bash
# The command line of the real program, run as scripts and remote shells run it: no display,
# a home folder of its own, plain output and exit statuses.
# Usage: command_line.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
vk_use_archives "$2"

# Each format's line comes as that format ends: put them in the formats' order.
in_format_order() { local f; for f in VST3 CLAP LV2; do grep "^$f " "$1"; done; }

stray_entries() { find "$1" -mindepth 1 -maxdepth 1 -name ".$product.*" | sort; }

echo "1. help and version"
vk_make_home
for option in --help -h; do
    run "$option"
    expect_rc 0 "$option"
    [ "${out%%$'\n'*}" = "Usage:" ] || vk_fail "$option: usage not first on stdout: $out"
    case "$out" in *"ssh"*"vk_installer --install all --quiet"*) ;; *) vk_fail "$option: no example for many machines" ;; esac
    [ -z "$err" ] || vk_fail "$option wrote to stderr: $err"
done
run --version
expect_rc 0 --version
vk_expect "version" "vk_installer $VK_INSTALLER_VERSION ($product $VK_PRODUCT_VERSION)" "$out"

echo "2. status of an empty home, as text and as JSON"
vk_make_home
run --status
expect_rc 0 "--status"
vk_expect "status line 1" "VST3  NOT INSTALLED         $home/.vst3/$product.vst3" "$(sed -n 1p "$work/out")"
vk_expect "status lines" "VST3 CLAP LV2" "$(awk '{print $1}' "$work/out" | tr '\n' ' ' | sed 's/ $//')"
[ ! -e "$settings" ] || vk_fail "--status wrote the settings file"
run --status --json
expect_rc 0 "--status --json"
python3 - "$work/out" "$home" "$product" "$VK_PRODUCT_VERSION" <<'PY' || vk_fail "JSON status: $out"
import json, sys
s = json.load(open(sys.argv[1])); home, product = sys.argv[2], sys.argv[3]
assert s["product"] == product and s["version"] == sys.argv[4], s
assert [f["format"] for f in s["formats"]] == ["VST3", "CLAP", "LV2"], s
for f, ext in zip(s["formats"], ["vst3", "clap", "lv2"]):
    assert f["folder"] == f"{home}/.{ext}" and f["bundle"] == f"{home}/.{ext}/{product}.{ext}", f
    assert f["installed"] is False and f["installedVersion"] is None and f["needsUpdate"] is False, f
PY

echo "3. install one, two and all formats; uninstall"
vk_make_home
while IFS='|' read -r formats expected lines; do
    run --install "$formats"
    expect_rc 0 "--install $formats"
    for f in vst3 clap lv2; do
        state=$(vk_bundle_state "$home/.$f" "$f")
        case " $expected " in *" $f "*) [ "$state" = whole ] || vk_fail "--install $formats: $f is $state" ;; esac
    done
    vk_expect "--install $formats lines" "$lines" "$(in_format_order "$work/out" | cut -d' ' -f1-2 | tr '\n' ',' | sed 's/,$//')"
done <<'TABLE'
vst3|vst3|VST3 installed
clap,LV2|vst3 clap lv2|CLAP installed,LV2 installed
all|vst3 clap lv2|VST3 installed,CLAP installed,LV2 installed
TABLE
plugin=$(LV2_PATH="$home/.lv2" lv2ls 2>&1)
[ "$(echo "$plugin" | grep -c .)" = 1 ] || vk_fail "lv2ls on the installed LV2 folder: $plugin"
LV2_PATH="$home/.lv2" lv2info "$plugin" >"$work/lv2info" 2>&1 || vk_fail "lv2info $plugin: $(cat "$work/lv2info")"
echo "  lv2info reads $plugin"
run --status --json
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert [f["installed"] for f in s["formats"]]==[True]*3 and s["formats"][0]["installedVersion"]==sys.argv[2], s' "$work/out" "$VK_PRODUCT_VERSION" ||
    vk_fail "status after installing: $out"
run --uninstall vst3,lv2
expect_rc 0 "--uninstall vst3,lv2"
vk_expect "removal lines" "VST3 removed from $home/.vst3|LV2 removed from $home/.lv2" "$(in_format_order "$work/out" | tr '\n' '|' | sed 's/|$//')"
run --uninstall lv2 --quiet
expect_rc 0 "--uninstall of what is not there"
vk_expect "quiet" "" "$out$err"
run --uninstall lv2
vk_expect "not there" "LV2 was not installed in $home/.lv2" "$out"
for f in vst3 lv2; do [ "$(vk_bundle_state "$home/.$f" $f)" = absent ] || vk_fail "$f still there"; done
vk_whole "$home/.clap" clap || vk_fail "CLAP was touched"
[ -z "$(stray_entries "$home/.vst3")$(stray_entries "$home/.clap")$(stray_entries "$home/.lv2")" ] || vk_fail "work or lock files left"

echo "4. folders for this run only; a settings file naming other folders"
vk_make_home
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s" CLAP_Path="%s" LV2_Path="%s"/>\n' \
    "$home/studio/vst3" "$home/studio/clap" "$home/studio/lv2" >"$settings"
cp "$settings" "$work/settings-before"
run --install all --vst3-dir "$home/elsewhere/v e" --lv2-dir="$home/x/../elsewhere/lv2"
expect_rc 0 "--install with folders"
vk_whole "$home/elsewhere/v e" vst3 || vk_fail "VST3 not in the folder given"
vk_whole "$home/elsewhere/lv2" lv2 || vk_fail "LV2 not in the folder given"
vk_whole "$home/studio/clap" clap || vk_fail "CLAP not in the settings file's folder"
cmp -s "$settings" "$work/settings-before" || vk_fail "the settings file changed"
run --status --clap-dir "$home/none"
vk_expect "status with a folder" "CLAP  NOT INSTALLED         $home/none/$product.clap" "$(grep '^CLAP' "$work/out")"
echo "  settings file unchanged"

echo "5. usage errors change nothing"
vk_make_home
rm -r "$home/Music/Vornak"
mkdir -p "$home/Music/Vornak"
before=$(find "$home" | sort)
while IFS='|' read -r what args; do
    eval "set -- $args"
    run "$@"
    expect_rc 2 "$what"
    [ -z "$out" ] || vk_fail "$what: wrote to stdout: $out"
    [ "$(printf '%s\n' "$err" | wc -l)" = 2 ] && [ "$(printf '%s\n' "$err" | tail -n1)" = "see vk_installer --help for the usage" ] ||
        vk_fail "$what: not one line and the hint: $err"
    [ "$(find "$home" | sort)" = "$before" ] || vk_fail "$what: something was written"
    echo "  $what: ${err%%$'\n'*}"
done <<'TABLE'
unknown option|--frobnicate
unknown format|--install vst2
no formats|--install
install and uninstall|--install vst3 --uninstall lv2
relative folder|--install all --vst3-dir plugins
empty folder|--status --lv2-dir ""
json with version|--version --json
a stray word|--status now
no command|--quiet
twice|--status --status
everywhere without uninstall|--install all --everywhere
everywhere with status|--status --everywhere
TABLE

echo "6. a failing format fails alone"
vk_make_home
touch "$home/plain-file"
run --install all --vst3-dir "$home/plain-file/vst3"
expect_rc 1 "a folder through a file"
vk_expect "reason" "VST3 failed: cannot create folder $home/plain-file/vst3: Not a directory" "$err"
vk_expect "the others" "CLAP installed in $home/.clap|LV2 installed in $home/.lv2" "$(in_format_order "$work/out" | tr '\n' '|' | sed 's/|$//')"

echo "7. a killed pass is described by --status and put right first by a pass"
vk_make_home
mkdir -p "$home/.lv2/.$product.lv2.vk-work"
cp -a "$reference/lv2/$product.lv2" "$home/.lv2/.$product.lv2.vk-work/old"
run --status
vk_expect "LV2 described" "LV2   NOT INSTALLED         $home/.lv2/$product.lv2|      an interrupted pass left $product.lv2 set aside; the next install or window start puts it back" \
    "$(sed -n '3,4p' "$work/out" | tr '\n' '|' | sed 's/|$//')"
[ -d "$home/.lv2/.$product.lv2.vk-work/old" ] && [ ! -e "$home/.lv2/$product.lv2" ] || vk_fail "--status put LV2 back"
run --install clap
expect_rc 0 "--install clap"
run --status
vk_expect "LV2 put back by a CLAP install" "LV2   $(printf '%-22s' "v$VK_PRODUCT_VERSION INSTALLED")$home/.lv2/$product.lv2" "$(sed -n 3p "$work/out")"
vk_whole "$home/.lv2" lv2 && [ -z "$(stray_entries "$home/.lv2")" ] || vk_fail "LV2 not put back whole"

echo "8. hostile settings files: no crash, no hang"
while IFS='|' read -r what content; do
    vk_make_home
    printf '%s' "$content" >"$settings"
    cp "$settings" "$work/settings-before"
    start=$(date +%s%N)
    run --status
    ms=$((($(date +%s%N) - start) / 1000000))
    expect_rc 0 "$what"
    [ "$ms" -lt 1000 ] || vk_fail "$what: took $ms ms"
    vk_expect "$what" "VST3  NOT INSTALLED         $home/.vst3/$product.vst3" "$(sed -n 1p "$work/out")"
    cmp -s "$settings" "$work/settings-before" || vk_fail "$what: file changed"
done <<'TABLE'
an entity without end|<!DOCTYPE a [<!ENTITY x "/&x;">]><a VST3_Path="&x;"/>
an endless DTD|<!DOCTYPE a SYSTEM "/dev/zero"><a VST3_Path="&u;"/>
TABLE
vk_make_home
printf '<a VST3_Path="%s"/>' "$(head -c 100000 /dev/zero | tr '\0' 'd' | sed 's/d/\/d/g')" >"$settings"
run --status
expect_rc 0 "a 200 KB settings file"
vk_make_home
long="$home$(printf '/long-folder-name%.0s' $(seq 300))"
printf '<a VST3_Path="%s"/>' "$long" >"$settings"
run --install vst3
expect_rc 1 "a path too long to be one"
case "$err" in "VST3 failed: install folder path is too long"*) ;; *) vk_fail "over-long path: $err" ;; esac
[ ! -e "$home/long-folder-name" ] || vk_fail "folders made for an over-long path"
vk_make_home
printf '<a VST3_Path="/../%s/up"/>' "${home#/}" >"$settings"
run --install vst3
vk_whole "$home/up" vst3 || vk_fail "/../ not read as /: $out $err"
echo "  /../ is /"
vk_make_home
(cd "$work" && HOME= "$app" --install clap >"$work/out" 2>"$work/err"); rc=$?
expect_rc 1 "an empty HOME"
case "$(cat "$work/err")" in *"no usable home folder"*) ;; *) vk_fail "empty HOME: $(cat "$work/err")" ;; esac
[ ! -e /.clap ] && [ ! -e "$work/.clap" ] || vk_fail "an empty HOME installed somewhere"
echo "  empty HOME: $(cat "$work/err")"

echo "9. two command lines at once, installing and removing"
vk_make_home
for round in $(seq 30); do
    HOME=$home "$app" --install all >"$work/a" 2>&1 & a=$!
    HOME=$home "$app" --uninstall all >"$work/b" 2>&1 & b=$!
    wait $a; ra=$?
    wait $b; rb=$?
    [ "$ra$rb" = 00 ] || vk_fail "round $round: exit $ra/$rb: $(cat "$work/a" "$work/b")"
    for f in vst3 clap lv2; do
        state=$(vk_bundle_state "$home/.$f" $f)
        [ "$state" != broken ] || vk_fail "round $round: $f broken"
        F=$(echo $f | tr a-z A-Z)
        grep -q "^$F installed in " "$work/a" || vk_fail "round $round: no report from the install"
        grep -qE "^$F (removed from|was not installed in) " "$work/b" || vk_fail "round $round: no report from the removal"
        [ -z "$(stray_entries "$home/.$f")" ] || vk_fail "round $round: left: $(stray_entries "$home/.$f")"
    done
done
echo "  30 rounds: every bundle whole or absent, both reports true"

echo "10. no display and no command"
for display in "" ":97"; do
    if [ -z "$display" ]; then (unset DISPLAY; HOME=$home "$app" >"$work/out" 2>"$work/err"); rc=$?
    else DISPLAY=$display HOME=$home "$app" >"$work/out" 2>"$work/err"; rc=$?; fi
    vk_expect "no display '$display': status" 1 "$rc"
    vk_expect "message" "no display to open the window on; see vk_installer --help for the command line" "$(cat "$work/err")"
done

if command -v strace >/dev/null; then
    echo "11. a command never connects to an X server"
    vk_make_home
    HOME=$home DISPLAY=:0 strace -f -e trace=connect -o "$work/strace" "$app" --install all >/dev/null 2>&1 || vk_fail "install under strace failed"
    ! grep -q 'X11-unix\|:6000' "$work/strace" || vk_fail "connected to X: $(grep X11 "$work/strace")"
    echo "  connects: $(grep -c connect "$work/strace")"
fi

if [ "$(id -u)" = 0 ]; then
    echo "12. an ordinary user"
    vk_make_home --new-user --user
    HOME=$home "${as_user[@]}" "$app" --install all >"$work/out" 2>&1 ||
        vk_fail "as nobody: $(cat "$work/out")"
    for f in vst3 clap lv2; do vk_whole "$home/.$f" $f || vk_fail "as nobody: $f"; done
    HOME=$home "${as_user[@]}" "$app" --uninstall all >/dev/null 2>&1 || vk_fail "as nobody: removal"
    echo "  installed and removed as nobody"
fi
echo "PASS"
