#!/usr/bin/env bash
# scripts/package run again from the same build writes the same bytes: the files the first run
# wrote are compared with a second run's.
set -u
package=$1 build=$2 dist=$3

again=$(mktemp -d) log=$(mktemp)
trap 'rm -rf "$again" "$log"' EXIT

VK_DIST_DIR=$again "$package" "$build" >"$log" 2>&1 || { cat "$log"; echo "FAIL: scripts/package failed"; exit 1; }

failed=0
for f in $(cd "$dist" && ls); do
    if cmp "$dist/$f" "$again/$f"; then
        echo "  same bytes: $f"
    else
        echo "FAIL: $f differs between two runs"
        failed=1
    fi
done
[ "$(cd "$dist" && ls)" = "$(cd "$again" && ls)" ] || { echo "FAIL: the two runs wrote different files"; failed=1; }
[ -s "$dist/SHA256SUMS" ] || { echo "FAIL: no SHA256SUMS"; failed=1; }
exit $failed
