#!/usr/bin/env bash
# A user who did not install the plug-ins can load them too: the three host checks again, as an
# unprivileged user, on what root installed (root would read the files whatever their modes).
# Usage: as_user.sh <installed home> <lv2 check> <vst3 check> <clap check>
set -u
home=$1
[ -d "$home" ] || { echo "skipped: nothing installed in $home"; exit 77; }
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the host checks already ran as the unprivileged user $(id -un)"
    exit 77
fi

# The product's name, as its VST3 bundle that the install left there has it.
found=("$home"/.vst3/*.vst3)
name=$(basename "${found[0]}" .vst3)

fails=0
while read -r check bundle; do
    setpriv --reuid=65534 --regid=65534 --clear-groups "$check" "$home/$bundle" >"$home.out" 2>&1
    status=$?
    echo "as uid 65534: $(basename "$check") ~/$bundle: exit $status, $(tail -n1 "$home.out")"
    [ $status -eq 0 ] || { cat "$home.out"; fails=$((fails + 1)); }
done <<LIST
$2 .lv2/$name.lv2
$3 .vst3/$name.vst3
$4 .clap/$name.clap
LIST
rm -f "$home.out"
[ $fails -eq 0 ]
