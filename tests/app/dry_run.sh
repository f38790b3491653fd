#!/usr/bin/env bash
# --dry-run says what the pass would do and changes nothing: for each action and option in the
# table, the home and the system's folders are the same after the dry run, and the real run that
# follows does what the dry run said (the same actions and "changed" in JSON).
# Usage: dry_run.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
vk_use_archives "$2"

snapshot() {
    find "$home" /usr/local/lib/vst3 /usr/local/lib/lv2 /usr/lib/clap /var/lib/vk_installer \
        -printf '%p %m %s %T@\n' 2>/dev/null | sort
}
actions() { python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(s["changed"], [f["action"] for f in s["formats"]])' "$work/out"; }

# The homes the table starts from.
setup() {
    vk_make_home
    rc=0
    case $1 in
        fresh) ;;
        installed) run --install all ;;
        older-and-broken)
            run --install all
            printf '{ "Version": "%s" }' "$older_version" >"$home/.vst3/$product.vst3/Contents/Resources/moduleinfo.json"
            : >"$home/.clap/$product.clap" ;;
        recorded-elsewhere)
            run --install all --vst3-dir "$home/old-vst3"
            run --install clap ;;
        replaced-by-another)
            run --install vst3 --vst3-dir "$home/old-vst3"
            rm -rf "$home/old-vst3/$product.vst3"
            mkdir -p "$home/old-vst3/$product.vst3/presets" ;;
    esac
    [ "$rc" = 0 ] || vk_fail "setup $1: $err"
}

echo "1. each case: nothing changes, and the run does what the dry run said"
while IFS='|' read -r start args expected; do
    setup "$start"
    before=$(snapshot)
    run $args --dry-run --json
    expect_rc 0 "$start, $args: dry run"
    planned=$(actions)
    vk_expect "$start, $args: the dry run" "$expected" "$planned"
    vk_expect "$start, $args: the disk after the dry run" "$before" "$(snapshot)"
    run $args --json
    expect_rc 0 "$start, $args: the run"
    vk_expect "$start, $args: the run" "$planned" "$(actions)"
done <<'TABLE'
fresh|--install all|True ['installed', 'installed', 'installed']
fresh|--install vst3,lv2 --if-needed|True ['installed', 'installed']
installed|--install all --if-needed|False ['unchanged', 'unchanged', 'unchanged']
installed|--install clap|True ['installed']
older-and-broken|--install all --if-needed|True ['updated', 'repaired', 'unchanged']
installed|--uninstall clap,lv2|True ['removed', 'removed']
fresh|--uninstall all|False ['absent', 'absent', 'absent']
recorded-elsewhere|--uninstall vst3,clap --everywhere|True ['absent', 'removed', 'removed']
replaced-by-another|--uninstall vst3 --everywhere|False ['absent', 'left']
TABLE

echo "2. the lines for people"
setup older-and-broken
rm -rf "$home/.lv2"
run --install all --if-needed --dry-run
expect_rc 0 "text"
vk_expect "text" "would update VST3 in $home/.vst3|would repair CLAP in $home/.clap|would install LV2 in $home/.lv2" "$(paste -sd '|' "$work/out")"
run --uninstall lv2 --dry-run
vk_expect "text" "would remove nothing: LV2 is not installed in $home/.lv2" "$out"
setup replaced-by-another
run --uninstall vst3 --everywhere --dry-run
vk_expect "text" "would remove nothing: VST3 is not installed in $home/.vst3|would leave $home/old-vst3/$product.vst3: it is not the copy this installer placed" \
    "$(paste -sd '|' "$work/out")"

echo "3. a folder the user cannot write in: the dry run fails the format, as the run does"
if [ ${#as_user[@]} -gt 0 ]; then
    vk_make_home --user
    "${as_user[@]}" mkdir -m 555 "$home/.vst3"
    before=$(snapshot)
    HOME=$home "${as_user[@]}" "$app" --install vst3,clap --dry-run --json >"$work/out" 2>"$work/err"; rc=$?
    expect_rc 1 "unwritable: dry run"
    vk_expect "unwritable: dry run" "True ['failed', 'installed']" "$(actions)"
    vk_expect "unwritable: the disk" "$before" "$(snapshot)"
    HOME=$home "${as_user[@]}" "$app" --install vst3,clap --json >"$work/out" 2>"$work/err"; rc=$?
    expect_rc 1 "unwritable: the run"
    vk_expect "unwritable: the run" "True ['failed', 'installed']" "$(actions)"
else
    echo "  (not root: no other user to try it as)"
fi

echo "4. --system: changes nothing in the system's folders"
if [ "$(id -u)" = 0 ]; then
    vk_make_home
    before=$(snapshot)
    run --install all --system --dry-run --json
    expect_rc 0 "--system dry run"
    python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert [f["bundle"] for f in s["formats"]] == sys.argv[2:], s' "$work/out" \
        "/usr/local/lib/vst3/$product.vst3" "/usr/lib/clap/$product.clap" "/usr/local/lib/lv2/$product.lv2" || vk_fail "--system dry run: $out"
    vk_expect "--system dry run: the disk" "$before" "$(snapshot)"
fi
echo "PASS"
