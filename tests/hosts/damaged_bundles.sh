#!/usr/bin/env bash
# The host checks must catch a broken install: each runs on a copy of its installed bundle,
# first intact (must pass), then with the shared object cut short, then with another format's
# shared object in its place (both must fail, saying why).
# Usage: damaged_bundles.sh <installed home> <lv2 check> <vst3 check> <clap check>
set -u
home=$1
declare -A check=([LV2]=$2 [VST3]=$3 [CLAP]=$4)
# Whose shared object goes in place of each format's own.
declare -A stranger=([LV2]=VST3 [VST3]=CLAP [CLAP]=LV2)

[ -d "$home" ] || { echo "skipped: nothing installed in $home"; exit 77; }

# The one bundle of each format the install left there, named by the product: $name.vst3 and so on.
found=("$home"/.vst3/*.vst3)
name=$(basename "${found[0]}" .vst3)
declare -A bundle=([LV2]=".lv2/$name.lv2" [VST3]=".vst3/$name.vst3" [CLAP]=".clap/$name.clap")
declare -A object=([LV2]="lib$name.so" [VST3]="Contents/x86_64-linux/$name.so" [CLAP]=)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

object_of() { # format, root: path of the format's shared object under root
    local path="$2/$(basename "${bundle[$1]}")"
    [ -n "${object[$1]}" ] && path="$path/${object[$1]}"
    echo "$path"
}

for format in LV2 VST3 CLAP; do
    for damage in none truncated stranger; do
        rm -rf "$work/case" && mkdir "$work/case"
        cp -R "$home/${bundle[$format]}" "$work/case/" || { echo "FAIL: $format is not installed"; exit 1; }
        target=$(object_of "$format" "$work/case")
        case $damage in
            none)      what="intact" ;;
            truncated) size=$(stat -c %s "$target")
                       truncate -s $((size / 2)) "$target"
                       what="shared object cut to $((size / 2)) of $size bytes" ;;
            stranger)  cp "$(object_of "${stranger[$format]}" "$home/$(dirname "${bundle[${stranger[$format]}]}")")" "$target"
                       what="the ${stranger[$format]} shared object in its place" ;;
        esac
        "${check[$format]}" "$work/case/$(basename "${bundle[$format]}")" >"$work/out" 2>&1
        status=$?
        reason=$(grep -m1 '^FAIL' "$work/out")
        if [ "$damage" = none ]; then
            [ $status -eq 0 ] || { echo "FAIL: $format intact copy did not pass:"; cat "$work/out"; fails=$((fails + 1)); }
            echo "$format $what: passes"
        elif [ $status -eq 0 ] || [ -z "$reason" ]; then
            echo "FAIL: $format with $what was not rejected (exit $status):"; cat "$work/out"
            fails=$((fails + 1))
        else
            echo "$format with $what: rejected, exit $status, ${reason#FAIL: }"
        fi
    done
done
[ $fails -eq 0 ] || exit 1
echo "ok"
