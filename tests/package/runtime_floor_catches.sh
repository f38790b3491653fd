#!/usr/bin/env bash
# runtime_floor.sh on programs and releases built against the floor on purpose: each must fail,
# and name each breach it has and no other.
#
# Usage: runtime_floor_catches.sh <checker> <offender> <second-library offender> <its library>
#                                 <the shipped ISA-L>
set -u
checker=$1 offender=$2 second=$3 extra=$4 isal=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check <what> <target>, then a table on stdin: <breach>|<pattern> must be named,
# <breach>|!<pattern> must not be.
check()
{
    local what=$1 target=$2 report status breach pattern
    echo "== $what"
    report=$("$checker" "$target")
    status=$?
    echo "$report"
    [ $status -eq 1 ] || { echo "FAIL: exit status $status, expected 1"; failed=1; }

    while IFS='|' read -r breach pattern; do
        if [[ $pattern == !* ]]; then
            if grep -Eq "^FAIL: .*${pattern#!}" <<<"$report"; then
                echo "FAIL: refused, though allowed: $breach"
                failed=1
            else
                echo "  allowed: $breach"
            fi
        elif grep -Eq "^FAIL: .*$pattern" <<<"$report"; then
            echo "  caught: $breach"
        else
            echo "FAIL: not caught: $breach"
            failed=1
        fi
    done
}

check "a program off the floor in every way" "$offender" <<'TABLE'
a library outside the list|needs libstdc\+\+\.so\.6
the C++ runtime's versions|versions of GLIBCXX up to GLIBCXX_3\.4\.[0-9]+
the C++ ABI's versions|versions of CXXABI
a C library symbol above the floor|GLIBC_2\.3[5-9] \(hypot\)
a RUNPATH other than the release's lib/|RUNPATH \(/nonexistent/vk_floor_offender\)
TABLE

# release <name> <files for lib/...>: a release archive holding the second offender as the program.
release()
{
    local name=$1 folder="$work/$1/vk_installer-0"
    shift
    mkdir -p "$folder/lib"
    cp "$second" "$folder/vk_installer"
    [ $# -eq 0 ] || cp -L "$@" "$folder/lib/"
    tar -czf "$work/$name.tar.gz" -C "$work/$name" vk_installer-0
    echo "$work/$name.tar.gz"
}

extra_name=$(basename "$extra")

check "a release carrying a second library beside ISA-L" "$(release second "$isal" "$extra")" <<TABLE
the program needing a library beyond the shipped one|needs $extra_name, which is not on every desktop
the release carrying it|ships lib/$extra_name, which is not one
the shipped ISA-L, and what it needs|!(needs libisal|lib/libisal\.so\.2 )
the RUNPATH of the release's lib/|!RUNPATH
TABLE

check "a release without the ISA-L its program needs" "$(release missing "$extra")" <<TABLE
the shipped library missing|needs libisal\.so\.2, which the release must carry in lib/
TABLE

exit $failed
