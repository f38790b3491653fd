#!/usr/bin/env bash
# runtime_floor.sh on a program built against the floor on purpose: it must fail, and name
# each breach.
set -u
checker=$1 offender=$2

report=$("$checker" "$offender")
status=$?
echo "$report"

failed=0
[ $status -eq 1 ] || { echo "FAIL: exit status $status, expected 1"; failed=1; }

while IFS='|' read -r breach pattern; do
    if grep -Eq "^FAIL: .*$pattern" <<<"$report"; then
        echo "  caught: $breach"
    else
        echo "FAIL: not caught: $breach"
        failed=1
    fi
done <<'TABLE'
a library outside the list|needs libstdc\+\+\.so\.6
the C++ runtime's versions|versions of GLIBCXX up to GLIBCXX_3\.4\.[0-9]+
the C++ ABI's versions|versions of CXXABI
a C library symbol above the floor|GLIBC_2\.3[5-9] \(hypot\)
a RUNPATH|RUNPATH \(/nonexistent/vk_floor_offender\)
TABLE

exit $failed
