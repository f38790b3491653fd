#!/usr/bin/env bash
# What hosts will load, through the real program's command line: other copies in the places hosts
# search (system folders under a stand-in root, LV2_PATH, CLAP_PATH), whether the folder in use is
# among them, which copy hosts load, and whole or damaged bundles in --status, --status --json,
# --verify and --verify --json, all by one check.
# Usage: other_copies.sh <vk_installer>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
unset LV2_PATH CLAP_PATH
# The system folders hosts search, under a root of the test's own: nothing is written to /usr.
export VK_INSTALLER_SYSTEM_ROOT="$work/root"

# A home with every format installed.
installed_home() {
    vk_make_home --new-user
    run --install all
    expect_rc 0 "--install all"
}

# One key of one format from the last --status --json.
json() { python3 -c 'import json, sys; f = json.load(open(sys.argv[1]))["formats"][int(sys.argv[2])]; print(json.dumps(f[sys.argv[3]]))' "$work/out" "$1" "$2"; }

echo "1. a whole installation: nothing else said"
installed_home
run --status
expect_rc 0 "--status"
vk_expect "three lines" 3 "$(wc -l <"$work/out")"
run --verify
expect_rc 0 "--verify"
vk_expect "every format whole" "VST3  WHOLE                 $home/.vst3/$product.vst3|CLAP  WHOLE                 $home/.clap/$product.clap|LV2   WHOLE                 $home/.lv2/$product.lv2" \
    "$(tr '\n' '|' <"$work/out" | sed 's/|$//')"
run --status --json
for f in 0 1 2; do
    vk_expect "format $f: whole, no problems, visible, alone" 'true [] true []' \
        "$(json $f whole) $(json $f problems) $(json $f visibleToHosts) $(json $f otherCopies)"
done

echo "2. each kind of damage, through --status, --status --json and --verify"
so="$product.vst3/Contents/x86_64-linux/$product.so"
current=$(printf '%-22s' "v$VK_PRODUCT_VERSION INSTALLED")
size=$(stat -c %s "$home/.vst3/$so")
# what | damage | --status's second line (empty: INSTALLED) | --verify's lines after the first
while IFS='|' read -r what damage status_line verify_lines; do
    installed_home
    (cd "$home/.vst3" && eval "$damage") || vk_fail "$what: could not damage"
    run --status
    expect_rc 0 "$what: --status"
    if [ -n "$status_line" ]; then
        vk_expect "$what: --status" "VST3  v$VK_PRODUCT_VERSION DAMAGED        $home/.vst3/$product.vst3|      $status_line; --install vst3 repairs it" "$(sed -n 1,2p "$work/out" | tr '\n' '|' | sed 's/|$//')"
    else
        vk_expect "$what: --status" "VST3  $current$home/.vst3/$product.vst3|CLAP  $current$home/.clap/$product.clap" "$(sed -n 1,2p "$work/out" | tr '\n' '|' | sed 's/|$//')"
    fi
    run --status --json
    if [ -n "$status_line" ]; then
        vk_expect "$what: whole" false "$(json 0 whole)"
        vk_expect "$what: first problem" "\"$status_line\"" "$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["formats"][0]["problems"][0]))' "$work/out")"
    else
        vk_expect "$what: whole" true "$(json 0 whole)"
    fi
    run --verify vst3
    verdict=$([ "$verify_lines" = "" ] || [ "${verify_lines#extra}" != "$verify_lines" ] && echo WHOLE || echo DAMAGED)
    expect_rc "$([ $verdict = WHOLE ] && echo 0 || echo 1)" "$what: --verify vst3"
    vk_expect "$what: --verify vst3" "VST3  $(printf '%-22s' $verdict)$home/.vst3/$product.vst3${verify_lines:+|      $verify_lines}" \
        "$(tr '\n' '|' <"$work/out" | sed 's/|$//; s/|      /|      /g')"
    # An install "if needed" decides by the same check.
    run --install vst3 --if-needed --json
    vk_expect "$what: --install vst3 --if-needed" "$([ $verdict = WHOLE ] && echo '"unchanged"' || echo '"repaired"')" \
        "$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["formats"][0]["action"]))' "$work/out")"
done <<EOF2
file deleted|rm $so|missing $so|missing $so
file truncated|: >$so|different size $so (0 bytes, expected $size)|different size $so (0 bytes, expected $size)
same size, other bytes|dd if=$so of=$so bs=1 count=1 skip=1 conv=notrunc status=none|different content $so|different content $so
mode changed|chmod 0644 $so|different mode $so (0644, expected 0755)|different mode $so (0644, expected 0755)
extra file|echo mine >$product.vst3/notes.txt||extra file $product.vst3/notes.txt
EOF2

echo "2b. a name cannot forge a line"
installed_home
forged=$(printf 'notes\nLV2   WHOLE')
echo mine >"$home/.vst3/$product.vst3/$forged"
run --verify
vk_expect "the extra file's name escaped, on its line" "      extra file $product.vst3/notes\\nLV2   WHOLE" "$(sed -n 2p "$work/out")"
vk_expect "one line per format and the extra file" 4 "$(wc -l <"$work/out")"

echo "3. a truncated CLAP reads DAMAGED, and a pass makes it whole"
installed_home
: >"$home/.clap/$product.clap"
run --status
vk_expect "CLAP line, its version from the record" "CLAP  $(printf '%-22s' "v$VK_PRODUCT_VERSION DAMAGED")$home/.clap/$product.clap" "$(sed -n 2p "$work/out")"
run --verify clap,lv2
expect_rc 1 "--verify clap,lv2"
vk_expect "only the formats asked for" "CLAP LV2" "$(cut -c1-4 "$work/out" | grep -v '^ ' | tr -s ' \n' ' ' | sed 's/ $//')"
run --install clap
run --verify clap
expect_rc 0 "--verify after the repair"

echo "4. other copies: a system folder, LV2_PATH, CLAP_PATH"
installed_home
mkdir -p "$work/root/usr/local/lib/lv2" "$work/studio-lv2" "$work/studio-clap"
cp -a "$home/.lv2/$product.lv2" "$work/root/usr/local/lib/lv2/"
cp -a "$home/.lv2/$product.lv2" "$work/studio-lv2/"
cp -a "$home/.clap/$product.clap" "$work/studio-clap/"
run --status
expect_rc 0 "--status with a system copy"
# An equal version found later is not what an LV2 host loads.
vk_expect "the system copy named" "LV2   $current$home/.lv2/$product.lv2|      also in $work/root/usr/local/lib/lv2/$product.lv2 (v$VK_PRODUCT_VERSION): not loaded, LV2 hosts take the highest version and the first found of equal ones" \
    "$(sed -n '3,$p' "$work/out" | tr '\n' '|' | sed 's/|$//')"
LV2_PATH="$work/studio-lv2" CLAP_PATH="$work/nothing-here:$work/studio-clap" run --status
vk_expect "through the variables" \
"CLAP  $current$home/.clap/$product.clap|      also in $work/studio-clap/$product.clap: found first by CLAP hosts|LV2   $current$home/.lv2/$product.lv2|      hosts that read LV2_PATH will not find $home/.lv2/$product.lv2|      an LV2 host loads $work/studio-lv2/$product.lv2 (v$VK_PRODUCT_VERSION), not this one" \
    "$(sed -n '2,$p' "$work/out" | tr '\n' '|' | sed 's/|$//')"
LV2_PATH="$work/studio-lv2" CLAP_PATH="$work/studio-clap" run --status --json
vk_expect "LV2 JSON" "false \"$work/studio-lv2/$product.lv2\" [{\"bundle\": \"$work/studio-lv2/$product.lv2\", \"version\": \"$VK_PRODUCT_VERSION\", \"origin\": \"LV2_PATH\"}]" "$(json 2 visibleToHosts) $(json 2 hostLoads) $(json 2 otherCopies)"
vk_expect "CLAP JSON" "true \"$work/studio-clap/$product.clap\" [{\"bundle\": \"$work/studio-clap/$product.clap\", \"version\": null, \"origin\": \"CLAP_PATH\"}]" "$(json 1 visibleToHosts) $(json 1 hostLoads) $(json 1 otherCopies)"
vk_expect "VST3 JSON: the one in use is loaded" "\"$home/.vst3/$product.vst3\"" "$(json 0 hostLoads)"

echo "5. a folder reached through a link is visible; a folder of one's own is not"
installed_home
ln -s "$home/.lv2" "$work/lv2-link-$$"
VK_CLEANUP+=("rm -f '$work/lv2-link-$$'")
LV2_PATH="$work/lv2-link-$$" run --status --json
vk_expect "~/.lv2 named through a link in LV2_PATH" "true []" "$(json 2 visibleToHosts) $(json 2 otherCopies)"
run --install vst3 --vst3-dir "$home/studio"
run --status --vst3-dir "$home/studio"
# Hosts load the copy left behind, not the new one: that comes first.
vk_expect "a folder of one's own" "VST3  $current$home/studio/$product.vst3|      hosts find $home/studio/$product.vst3 only if their own settings name $home/studio|      also in $home/.vst3/$product.vst3 (v$VK_PRODUCT_VERSION): found first by VST3 hosts; --uninstall vst3 --everywhere removes it" \
    "$(sed -n '1,3p' "$work/out" | tr '\n' '|' | sed 's/|$//')"

echo "6. another version is not compared, and --verify --json"
installed_home
dsp="$home/.lv2/$product.lv2/dsp.ttl"
sed -i 's/lv2:minorVersion [0-9]*/lv2:minorVersion 99/' "$dsp"
major=${VK_PRODUCT_VERSION%%.*}
run --verify
expect_rc 0 "--verify with another LV2 version"
vk_expect "not checked" "LV2   $(printf '%-22s' "v$major.99.0 INSTALLED")$home/.lv2/$product.lv2|      v$major.99.0 installed; this installer carries $VK_PRODUCT_VERSION; not checked" \
    "$(sed -n '3,$p' "$work/out" | tr '\n' '|' | sed 's/|$//')"
: >"$home/.clap/$product.clap"
run --verify --json
expect_rc 1 "--verify --json with a damaged CLAP"
python3 - "$work/out" "$home" "$major" "$VK_PRODUCT_VERSION" "$product" <<'PY' || vk_fail "--verify --json"
import json, sys
document, (home, major, version, product) = json.load(open(sys.argv[1])), sys.argv[2:6]
got = [(f["format"], f["bundle"], f["installedVersion"], f["whole"], len(f["problems"])) for f in document["formats"]]
want = [("VST3", f"{home}/.vst3/{product}.vst3", version, True, 0),
        ("CLAP", f"{home}/.clap/{product}.clap", version, False, 1),
        ("LV2", f"{home}/.lv2/{product}.lv2", major + ".99.0", None, 0)]
assert got == want, (got, want)
assert document["formats"][1]["problems"][0].startswith(f"different size {product}.clap (0 bytes, expected "), document
PY

echo "7. usage errors and NOT INSTALLED"
vk_make_home --new-user
run --verify
expect_rc 0 "--verify with nothing installed"
vk_expect "NOT INSTALLED" 3 "$(grep -c 'NOT INSTALLED' "$work/out")"
for args in "--verify flac" "--verify --status" "--verify all --everywhere" "--verify --verify"; do
    run $args
    expect_rc 2 "$args"
done
echo "  unknown format, two commands, --everywhere, twice: exit 2"
run --help
grep -q -- "--verify \[FORMATS\]" "$work/out" || vk_fail "--help does not document --verify"

if [ "$(id -u)" = 0 ]; then
    echo "8. an ordinary user: a file they cannot read is no whole bundle"
    vk_make_home --new-user --user
    as_nobody() { HOME=$home "${as_user[@]}" "$app" "$@" >"$work/out" 2>&1; rc=$?; out=$(cat "$work/out"); }
    as_nobody --install lv2
    expect_rc 0 "as nobody: --install lv2"
    as_nobody --verify lv2
    expect_rc 0 "as nobody: --verify lv2 after the install"
    chmod 0 "$home/.lv2/$product.lv2/manifest.ttl"
    as_nobody --verify lv2
    expect_rc 1 "as nobody: --verify lv2 with an unreadable file"
    vk_expect "as nobody: what differs" "LV2   DAMAGED               $home/.lv2/$product.lv2|      unreadable $product.lv2/manifest.ttl|      different mode $product.lv2/manifest.ttl (0000, expected 0644)" \
        "$(tr '\n' '|' <"$work/out" | sed 's/|$//')"
    as_nobody --status
    vk_expect "as nobody: --status makes the same check" "LV2   $(printf '%-22s' "v$VK_PRODUCT_VERSION DAMAGED")$home/.lv2/$product.lv2|      unreadable $product.lv2/manifest.ttl; --install lv2 repairs it" \
        "$(sed -n 3,4p "$work/out" | tr '\n' '|' | sed 's/|$//')"
    # A folder hosts search that this user cannot read is said, not taken for empty.
    "${as_user[@]}" mkdir -p "$home/.vst3"
    mkdir -m 0700 "$home/.vst3/locked"
    as_nobody --status
    grep -qxF "      cannot search $home/.vst3/locked: Permission denied" "$work/out" || vk_fail "as nobody: the unreadable folder is not said: $(cat "$work/out")"
    as_nobody --install lv2 --if-needed --json
    expect_rc 0 "as nobody: --install lv2 --if-needed"
    vk_expect "as nobody: an unreadable file is repaired, not left alone" '"repaired"' \
        "$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["formats"][0]["action"]))' "$work/out")"
fi

echo "PASS"
