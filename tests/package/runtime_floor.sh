#!/usr/bin/env bash
# The floor a released vk_installer keeps so that it starts on every mainstream desktop: it needs
# no shared library outside the list below but the ones the release carries in lib/ (exactly
# those listed as shipped, each there and itself within the floor), no symbol version newer than
# the floor of its family (a family not in the table, such as the C++ runtime's GLIBCXX_ and
# CXXABI_, is refused whole), and loads nothing through a RPATH, nor through a RUNPATH other than
# the release's own lib/.
#
# Usage: runtime_floor.sh <program | release .tar.gz>
# Prints what the program needs; exits 1 naming every breach.
set -euo pipefail
export LC_ALL=C

allowed_libraries=(libc.so.6 libm.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2
                   libX11.so.6 libfreetype.so.6 libz.so.1)

# Carried in the release's lib/, found through this RUNPATH alone: Debian has ISA-L only shared.
shipped_libraries=(libisal.so.2)
allowed_runpath='$ORIGIN/lib'

# The C library of Ubuntu 22.04 and RHEL 9; libgcc_s of GCC 7; the zlib of both.
declare -A floor=([GLIBC]=2.34 [GCC]=7.0.0 [ZLIB]=1.2.11)

target=$1
if [[ $target == *.tar.gz ]]; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    member=$(tar -tzf "$target" | grep -x '[^/]*/vk_installer') \
        || { echo "FAIL: $target holds no vk_installer"; exit 1; }
    tar -xzf "$target" -C "$unpacked"
    program="$unpacked/$member"
else
    program=$target
fi
lib_folder="$(dirname "$program")/lib"

breaches=()
listed() { local x=$1; shift; [[ " $* " == *" $x "* ]]; }
newer() { [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ] && [ "$1" != "$2" ]; }

# check_elf <file> <label>: its own needs, paths and versions; label prefixes its breaches.
check_elf()
{
    local file=$1 label=$2 dynamic needed library kind path
    dynamic=$(readelf -dW "$file")

    needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
    echo "${label}needs: $(echo $needed)"
    for library in $needed; do
        if listed "$library" "${allowed_libraries[@]}"; then
            continue
        elif [ -z "$label" ] && listed "$library" "${shipped_libraries[@]}"; then
            [ -f "$lib_folder/$library" ] \
                || breaches+=("needs $library, which the release must carry in lib/, and it is not there")
        else
            breaches+=("${label}needs $library, which is not on every desktop in a version we can vouch for")
        fi
    done

    while read -r kind path; do
        [ -n "$kind" ] || continue
        if [ -z "$label" ] && [ "$kind" = RUNPATH ] && [ "$path" = "$allowed_runpath" ]; then
            continue
        fi
        breaches+=("${label}has a $kind ($path): it would load libraries from the build machine's folders")
    done < <(sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p' <<<"$dynamic")

    # The versions the file asks for, from the dynamic loader's own table, then who asks for each.
    local versions symbols version family number top what
    versions=$(readelf -VW "$file" | sed -n 's/^ *0x[0-9a-f]*: *Name: \([^ ]*\) .*/\1/p' | sort -u)
    symbols=$(objdump -T "$file")

    # Up to four of the symbols that ask for the given version.
    users_of()
    {
        awk -v v="$1" '{ for (i = 1; i < NF; i++) { t = $i; gsub (/[()]/, "", t); if (t == v) { print $NF; break } } }' \
            <<<"$symbols" | sort -u | awk 'NR <= 4' | paste -sd ' ' -
    }

    local -A newest=() refused=()
    for version in $versions; do
        family=${version%_*} number=${version##*_}
        if [ -z "${newest[$family]:-}" ] || newer "$number" "${newest[$family]}"; then
            newest[$family]=$number
        fi
        if [ -z "${floor[$family]:-}" ]; then
            refused[$family]+=" $version"
        elif newer "$number" "${floor[$family]}"; then
            breaches+=("${label}asks for $version ($(users_of "$version")), newer than ${family}_${floor[$family]}")
        fi
    done

    local asked
    for family in $(printf '%s\n' "${!refused[@]}" | sort); do
        read -ra asked <<<"${refused[$family]}"
        top=${family}_${newest[$family]}
        what=$top
        [ ${#asked[@]} -eq 1 ] || what="${#asked[@]} versions of $family up to $top"
        breaches+=("${label}asks for $what ($(users_of "$top")), and no version of $family is vouched for")
    done

    for family in $(printf '%s\n' "${!newest[@]}" | sort); do
        echo "${label}highest $family: ${family}_${newest[$family]}"
    done
}

check_elf "$program" ""

# What the release carries in lib/: the shipped libraries and nothing else, each within the floor.
if [ -d "$lib_folder" ]; then
    for file in "$lib_folder"/* "$lib_folder"/.[!.]*; do
        [ -e "$file" ] || [ -L "$file" ] || continue
        name=$(basename "$file")
        if ! listed "$name" "${shipped_libraries[@]}"; then
            breaches+=("ships lib/$name, which is not one of the libraries the release may carry (${shipped_libraries[*]})")
        elif [ -L "$file" ] || [ ! -f "$file" ]; then
            breaches+=("ships lib/$name as other than a plain file")
        else
            check_elf "$file" "lib/$name "
        fi
    done
fi

if [ ${#breaches[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${breaches[@]}"
    exit 1
fi
echo "ok: within the floor"
