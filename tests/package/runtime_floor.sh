#!/usr/bin/env bash
# The floor a released vk_installer keeps so that it starts on every mainstream desktop: it needs
# no shared library outside the list below, no symbol version newer than the floor of its family
# (a family not in the table, such as the C++ runtime's GLIBCXX_ and CXXABI_, is refused whole),
# and loads nothing from a RPATH or RUNPATH.
#
# Usage: runtime_floor.sh <program | release .tar.gz>
# Prints what the program needs; exits 1 naming every breach.
set -euo pipefail
export LC_ALL=C

allowed_libraries=(libc.so.6 libm.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2
                   libX11.so.6 libfreetype.so.6 libz.so.1 libarchive.so.13)

# The C library of Ubuntu 22.04 and RHEL 9; libgcc_s of GCC 7; the zlib of both.
declare -A floor=([GLIBC]=2.34 [GCC]=7.0.0 [ZLIB]=1.2.11)

target=$1
if [[ $target == *.tar.gz ]]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    member=$(tar -tzf "$target" | grep -x '[^/]*/vk_installer') \
        || { echo "FAIL: $target holds no vk_installer"; exit 1; }
    tar -xzf "$target" -C "$unpacked" "$member"
    program="$unpacked/$member"
else
    program=$target
fi

breaches=()
dynamic=$(readelf -dW "$program")

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
echo "needs: $(echo $needed)"
for library in $needed; do
    [[ " ${allowed_libraries[*]} " == *" $library "* ]] \
        || breaches+=("needs $library, which is not on every desktop in a version we can vouch for")
done

while read -r kind path; do
    breaches+=("has a $kind ($path): it would load libraries from the build machine's folders")
done < <(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p' <<<"$dynamic")

# The versions the program asks for, from the dynamic loader's own table, then who asks for each.
versions=$(readelf -VW "$program" | sed -n 's/^ *0x[0-9a-f]*: *Name: \([^ ]*\) .*/\1/p' | sort -u)
symbols=$(objdump -T "$program")

# Up to four of the symbols that ask for the given version.
users_of()
{
    awk -v v="$1" '{ for (i = 1; i < NF; i++) { t = $i; gsub (/[()]/, "", t); if (t == v) { print $NF; break } } }' \
        <<<"$symbols" | sort -u | awk 'NR <= 4' | paste -sd ' ' -
}

newer() { [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ] && [ "$1" != "$2" ]; }

declare -A newest=() refused=()
for version in $versions; do
    family=${version%_*} number=${version##*_}
    if [ -z "${newest[$family]:-}" ] || newer "$number" "${newest[$family]}"; then
        newest[$family]=$number
    fi
    if [ -z "${floor[$family]:-}" ]; then
        refused[$family]+=" $version"
    elif newer "$number" "${floor[$family]}"; then
        breaches+=("asks for $version ($(users_of "$version")), newer than ${family}_${floor[$family]}")
    fi
done

for family in $(printf '%s\n' "${!refused[@]}" | sort); do
    read -ra asked <<<"${refused[$family]}"
    top=${family}_${newest[$family]}
    what=$top
    [ ${#asked[@]} -eq 1 ] || what="${#asked[@]} versions of $family up to $top"
    breaches+=("asks for $what ($(users_of "$top")), and no version of $family is vouched for")
done

for family in $(printf '%s\n' "${!newest[@]}" | sort); do
    echo "highest $family: ${family}_${newest[$family]}"
done

if [ ${#breaches[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${breaches[@]}"
    exit 1
fi
echo "ok: within the floor"
