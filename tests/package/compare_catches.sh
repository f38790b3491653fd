#!/usr/bin/env bash
# scripts/package --compare on small releases made here, each differing from the first in one
# way: it must pass on the same bytes, and otherwise fail naming the member and what differs.
set -u
export LC_ALL=C
package=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_release <folder> <file time> <text written into the program, or -> <zip entry time>
# A release as scripts/package lays it out, with an ELF program in it; and a zip beside, as the
# check compares the archives the program embeds.
make_release()
{
    local out=$1 time=$2 text=$3 zip_time=$4 top="$work/stage-$(basename "$1")/vk_installer-0.0.0"
    mkdir -p "$top/plugin" "$out"
    cp "$(type -P true)" "$top/vk_installer"
    # Overwrite the start of .rodata, as a path or a date compiled in would change it.
    if [ "$text" != - ]; then
        local offset
        offset=$(readelf -SW "$top/vk_installer" | sed -n 's/.* \.rodata *PROGBITS *[0-9a-f]* \([0-9a-f]*\) .*/\1/p')
        printf '%s' "$text" | dd of="$top/vk_installer" bs=1 seek=$((16#$offset)) conv=notrunc status=none
    fi
    echo "[Desktop Entry]" >"$top/vk_installer.desktop"
    echo "Tavik" >"$top/plugin/Tavik.clap"
    touch -d "@$zip_time" "$top/plugin/Tavik.clap"
    (cd "$top/plugin" && TZ=UTC0 zip -q -X "$out/clap.zip" Tavik.clap)
    chmod 0755 "$top/vk_installer"
    chmod 0644 "$top/vk_installer.desktop"
    tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$time" \
        -C "$(dirname "$top")" -czf "$out/vk_installer-0.0.0-linux-x86_64.tar.gz" \
        vk_installer-0.0.0/vk_installer vk_installer-0.0.0/vk_installer.desktop
    (cd "$out" && sha256sum vk_installer-0.0.0-linux-x86_64.tar.gz clap.zip >SHA256SUMS)
}

make_release "$work/reference" 1700000000 - 1700000000

failed=0
# case | file time | text in the program | zip entry time | exit status | lines the output must hold
while IFS='|' read -r case time text zip_time status expected; do
    make_release "$work/$case" "$time" "$text" "$zip_time"
    output=$("$package" --compare "$work/reference" "$work/$case" 2>&1)
    actual=$?
    if [ $actual -ne "$status" ]; then
        echo "FAIL: $case: exit status $actual, expected $status"
        echo "$output"
        failed=1
        continue
    fi
    IFS=';' read -ra patterns <<<"$expected"
    for pattern in "${patterns[@]}"; do
        if ! grep -Eq -- "$pattern" <<<"$output"; then
            echo "FAIL: $case: no line matching '$pattern' in:"
            echo "$output"
            failed=1
            continue 2
        fi
    done
    echo "  $case: $(grep -m1 '^differs' <<<"$output" || grep -m1 '^same' <<<"$output")"
done <<'TABLE'
same|1700000000|-|1700000000|0|^same: vk_installer-0.0.0-linux-x86_64\.tar\.gz
member time|1700000002|-|1700000000|1|^DIFFERENT: vk_installer-0.0.0-linux-x86_64\.tar\.gz;^differs: .*tar\.gz: its listing;a:.*2023-11-14 22:13:20 vk_installer-0\.0\.0/vk_installer$;b:.*2023-11-14 22:13:22 vk_installer-0\.0\.0/vk_installer$
path in the program|1700000000|/build/here|1700000000|1|^differs: vk_installer-0\.0\.0-linux-x86_64\.tar\.gz: vk_installer-0\.0\.0/vk_installer$;in section \.rodata;b:.*/build/here
zip entry time|1700000000|-|1700000010|1|^same: vk_installer-0\.0\.0-linux-x86_64\.tar\.gz;^DIFFERENT: clap\.zip;^differs: clap\.zip: its listing;a:.* Tavik\.clap$
TABLE

exit $failed
