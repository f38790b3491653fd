#!/usr/bin/env bash
# A packager's recipe, as the README gives it: the bundles staged into a package's tree with
# --no-record, which leaves no record, log, settings file or state folder, then a Debian package
# built from the tree holds exactly the bundles. The staging runs as an ordinary user.
# Usage: packager_recipe.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
vk_use_archives "$2"
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }

vk_make_home --user
DESTDIR="$home/build/tree"
"${as_user[@]}" mkdir -p "$DESTDIR"
before=$(find "$home" -not -path "$home/build*" -printf '%p %m %s\n' | sort)

echo "1. staged with --no-record"
HOME=$home "${as_user[@]}" "$app" --install all --no-record \
    --vst3-dir "$DESTDIR/usr/lib/vst3" --clap-dir "$DESTDIR/usr/lib/clap" --lv2-dir "$DESTDIR/usr/lib/lv2" >"$work/out" 2>"$work/err"
rc=$?; out=$(cat "$work/out"); err=$(cat "$work/err")
expect_rc 0 "staging"
for f in vst3 clap lv2; do vk_expect_whole "$DESTDIR/usr/lib/$f" "$f"; done
vk_expect "nothing of the staging in the home" "$before" "$(find "$home" -not -path "$home/build*" -printf '%p %m %s\n' | sort)"
vk_expect "nothing beside the bundles" "" "$(find "$DESTDIR" -name '.*')"

echo "2. the package holds the bundles and nothing else"
mkdir -p "$DESTDIR/DEBIAN"
printf 'Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: Packager <packager@example.org>\nDescription: %s plug-in in VST3, CLAP and LV2\n' \
    "$package_name" "$VK_PRODUCT_VERSION" "$product" >"$DESTDIR/DEBIAN/control"
dpkg-deb --build --root-owner-group "$DESTDIR" "$work/$package_name.deb" >/dev/null || vk_fail "dpkg-deb --build failed"
listed=$(dpkg-deb -c "$work/$package_name.deb" | awk '{ print $6 }' | sed 's|^\./||; s|/$||' | grep -v '^$' | sort)
expected=$( (printf 'usr\nusr/lib\n'
             for f in vst3 clap lv2; do echo "usr/lib/$f"; unzip -Z1 "$VK_ARCHIVES/$f.zip" | sed "s|^|usr/lib/$f/|"; done) |
           sed 's|/$||' | sort -u)
vk_expect "the package's files" "$expected" "$listed"

echo "3. --no-record goes with a pass that the record does not drive"
run --uninstall all --everywhere --no-record
expect_rc 2 "--no-record with --everywhere"
vk_expect "its error" "vk_installer: --no-record and --everywhere cannot go together" "${err%%$'\n'*}"
echo "PASS"
