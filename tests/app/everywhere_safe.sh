#!/usr/bin/env bash
# --uninstall all --everywhere acts only where the caller may: never in a system folder without
# --system, whoever wrote the record; never on a copy that is not the one this installer placed
# in the recorded folder; and in one pass, however long the record.
# Usage: everywhere_safe.sh <vk_installer>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"

as_owner() { "${as_user[@]}" "$@"; }

# The program as the home's owner (by_user) or as root (by_root), HOME the home; status in rc.
by_user() { by "${as_user[@]}" "$app" "$@"; }
by_root() { by "$app" "$@"; }
by() {
    HOME=$home timeout "${limit:-60}" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# A record as its owner would write it by hand: "FORMAT path [device inode]" lines on stdin.
write_record() {
    python3 -c '
import json, sys
formats = {"VST3": [], "CLAP": [], "LV2": []}
for line in sys.stdin:
    f, path, *identity = line.split()
    entry = {"bundle": path, "version": "1.0.0", "time": "2026-01-01T00:00:00Z"}
    if identity:
        entry["device"], entry["inode"] = int(identity[0]), int(identity[1])
    formats[f].append(entry)
json.dump({"product": sys.argv[1], "formats": formats}, open(sys.argv[2], "w"))
' "$product" "$work/record.json" || vk_fail "cannot write the record"
    as_owner mkdir -p "$(dirname "$record")" && as_owner cp "$work/record.json" "$record" || vk_fail "cannot plant the record"
}

identity() { stat -c '%d %i' "$1"; }
recorded() {
    python3 -c 'import json, sys; print(" ".join(e["bundle"] for f in json.load(open(sys.argv[1]))["formats"].values() for e in f))' "$record"
}

# Copies as root places them, in folders of root's own.
sys="$work/sys"
export VK_INSTALLER_SYSTEM_ROOT=$sys
place_as_root() { # vst3 clap lv2 folders
    HOME=$work/root-home "$app" --install all --vst3-dir "$1" --clap-dir "$2" --lv2-dir "$3" --quiet \
        || vk_fail "cannot place root's copies"
}
mkdir -p "$work/root-home"

if [ ${#as_user[@]} -eq 0 ]; then
    echo "1. SKIP: root's runs need root"
else
    echo "1. root with a user's HOME (sudo -E) removes nothing, whatever the user's record says"
    vk_make_home --folders --user
    place_as_root "$sys/usr/local/lib/vst3" "$sys/usr/lib/clap" "$sys/usr/lib/lv2"
    write_record <<RECORD
VST3 $sys/usr/local/lib/vst3/$product.vst3
CLAP $sys/usr/lib/clap/$product.clap
LV2 $sys/usr/lib/lv2/$product.lv2
RECORD
    by_root --uninstall all --everywhere
    expect_rc 2 "root's --uninstall all --everywhere with the user's HOME"
    vk_expect "its reason" "vk_installer: $home is the home of $(id -un 65534): run it as $(id -un 65534) without sudo, or use --system for every user" "$err"
    for bundle in usr/local/lib/vst3/$product.vst3 usr/lib/clap/$product.clap usr/lib/lv2/$product.lv2; do
        [ -e "$sys/$bundle" ] || vk_fail "root removed /$bundle: $out"
    done
    rm -rf "$sys"

    echo "   root in its own home: its record's system folders, and a link into one, stay"
    home=$work/root-own
    record="$home/.local/state/vk_installer/$product.json"
    mkdir -p "$home/studio/clap"
    # Root's earlier runs into system folders: its record names them.
    by_root --install all --vst3-dir "$sys/usr/local/lib/vst3" --clap-dir "$home/studio/clap" --lv2-dir "$sys/usr/lib/lv2"
    expect_rc 0 "root's install into the system folders"
    by_root --install all
    expect_rc 0 "root's install into its home"
    # A recorded folder swapped for a link to a copy in a system folder.
    place_as_root "$sys/usr/lib/vst3" "$sys/usr/local/lib/clap" "$sys/usr/lib64/lv2"
    mv "$home/studio/clap" "$home/studio/clap-was" && ln -s "$sys/usr/local/lib/clap" "$home/studio/clap" || vk_fail "cannot plant the link"
    by_root --uninstall all --everywhere
    expect_rc 0 "root's --uninstall all --everywhere"
    for bundle in usr/local/lib/vst3/$product.vst3 usr/local/lib/clap/$product.clap usr/lib/lv2/$product.lv2; do
        [ -e "$sys/$bundle" ] || vk_fail "root removed /$bundle: $out"
    done
    vk_expect "the lines" "VST3 removed from $home/.vst3|CLAP removed from $home/.clap|LV2 removed from $home/.lv2|left $sys/usr/local/lib/vst3/$product.vst3: in a system folder|left $home/studio/clap/$product.clap: outside the home folder|left $sys/usr/lib/lv2/$product.lv2: in a system folder" \
        "$(tr '\n' '|' <<<"$out" | sed 's/|$//')"
    # What root may act on stays named, for a run that may.
    vk_expect "the record after" "$sys/usr/local/lib/vst3/$product.vst3 $home/studio/clap/$product.clap $sys/usr/lib/lv2/$product.lv2" "$(recorded)"
    rm -rf "$sys"
fi

echo "2. the user's own --everywhere: only the copies placed, where they were placed"
while IFS='|' read -r what expected; do
    vk_make_home --folders --user
    case $what in
        "a folder hosts search, in the home") dir="$home/sysroot/usr/lib/vst3" ;;
        "a recorded folder closed to its owner") dir="$home/locked/old" ;;
        *) dir="$home/old" ;;
    esac
    as_owner mkdir -p "$dir" "$home/elsewhere"
    by_user --install vst3 --vst3-dir "$dir"
    expect_rc 0 "$what: the earlier install"
    bundle="$dir/$product.vst3"
    case $what in
        "a record without device and inode")
            write_record <<<"VST3 $bundle"
            ;;
        "the copy replaced by a link out of the folder")
            as_owner mv "$bundle" "$home/elsewhere/" && as_owner ln -s "$home/elsewhere/$product.vst3" "$bundle"
            ;;
        "the copy replaced by another")
            as_owner cp -a "$bundle" "$home/elsewhere/" && as_owner rm -rf "$bundle" \
                && as_owner mv "$home/elsewhere/$product.vst3" "$bundle"
            ;;
        "a recorded folder closed to its owner")
            as_owner chmod 000 "$home/locked"
            ;;
    esac || vk_fail "$what: cannot lay it out"
    expected=${expected//DIR/$dir}
    # The stand-in for "/" inside the home: the folder is the user's, and one hosts search all the same.
    VK_INSTALLER_SYSTEM_ROOT=$home/sysroot by_user --uninstall vst3 --everywhere
    expect_rc 0 "$what: --uninstall vst3 --everywhere"
    lines=$(tr '\n' '|' <<<"$out" | sed 's/|$//')
    case $expected in
        removed)
            vk_expect "$what" "VST3 was not installed in $home/.vst3|VST3 removed from $dir" "$lines"
            [ ! -e "$bundle" ] && [ ! -L "$bundle" ] || vk_fail "$what: still there"
            ;;
        *)
            vk_expect "$what" "VST3 was not installed in $home/.vst3|left $bundle: $expected" "$lines"
            [ -e "$bundle" ] || vk_fail "$what: removed"
            ;;
    esac
    [ ! -e "$home/elsewhere/$product.vst3" ] || [ -e "$home/elsewhere/$product.vst3/Contents" ] \
        || vk_fail "$what: the copy the link leads to was emptied"
    echo "  record after: $(recorded)"
    chmod 755 "$home/locked" 2>/dev/null
    if [ "$what" = "a folder hosts search, in the home" ]; then
        # Still recorded, so left again; for tools, as an action of its own.
        VK_INSTALLER_SYSTEM_ROOT=$home/sysroot by_user --uninstall vst3 --everywhere --json
        expect_rc 0 "$what: --json"
        vk_expect "$what, for tools" "absent None|left in a system folder" \
            "$(python3 -c 'import json, sys; print("|".join(e["action"] + " " + str(e["reason"]) for e in json.load(sys.stdin)["formats"]))' <<<"$out")"
    fi
done <<'TABLE'
a copy placed|removed
a record without device and inode|removed
the copy replaced by a link out of the folder|it is not the copy this installer placed
the copy replaced by another|it is not the copy this installer placed
a folder hosts search, in the home|in a system folder
a recorded folder closed to its owner|cannot reach DIR: Permission denied
TABLE

echo "3. a record near its bound: one pass, in seconds"
vk_make_home --folders --user
for f in vst3 clap lv2; do
    by_user --install $f --$f-dir "$home/kept/$f"
    expect_rc 0 "the install into kept/$f"
done
lengthen_record() {
    python3 - "$record" "$product" <<'PY' || vk_fail "cannot lengthen the record"
import json, sys
path, name = sys.argv[1:]
record = json.load(open(path))
for i in range(20000):
    f, ext = [("VST3", "vst3"), ("CLAP", "clap"), ("LV2", "lv2")][i % 3]
    record["formats"][f].append({"bundle": f"/vk-gone/{i}/{name}.{ext}"})
json.dump(record, open(path, "w"), separators=(",", ":"))
PY
}
lengthen_record
[ ! -e /vk-gone ] || vk_fail "/vk-gone is there"
echo "  the record: $(stat -c %s "$record") bytes"
started=$SECONDS
limit=120 by_user --uninstall all --everywhere
took=$((SECONDS - started))
expect_rc 0 "--everywhere over the long record"
[ "$took" -le 60 ] || vk_fail "--everywhere over the long record took $took s"
vk_expect "lines" 20006 "$(wc -l <<<"$out")"
for f in vst3 clap lv2; do
    grep -qxF "${f^^} removed from $home/kept/$f" <<<"$out" || vk_fail "no line for kept/$f"
    [ ! -e "$home/kept/$f/$product.$f" ] || vk_fail "kept/$f still there"
done
vk_expect "the record after" "" "$(recorded)"
echo "  $took s"

lengthen_record
limit=120 by_user --uninstall all --everywhere --json
expect_rc 0 "--everywhere --json"
vk_expect "one entry per folder, for tools" "20003 absent" \
    "$(python3 -c 'import json, sys; f = json.load(sys.stdin)["formats"]; print(len(f), *sorted({e["action"] for e in f}))' <<<"$out")"
