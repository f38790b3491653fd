#!/usr/bin/env bash
# The release as a user meets it: the archive unpacked into an empty folder outside the checkout
# after its checksums are checked, and the unpacked program started with an empty home folder as
# an ordinary user (CI runs as root), loading the ISA-L the release carries. Its window is titled
# "vk_installer", is 600 by 600, carries the icon and the class its desktop entry names, and the
# program exits with 0 when it is closed. The archive, its folder and the entry say the product.
. "$(dirname "$0")/../app/lib.sh"
vk_window_test
dist=$1

tarball=$(cd "$dist" && ls -- *-linux-*.tar.gz 2>/dev/null)
[ -n "$tarball" ] && [ "$(wc -l <<<"$tarball")" -eq 1 ] \
    || vk_fail "expected one release archive in $dist, found: ${tarball:-none}"
name=${tarball%-linux-*}
case $name in
    "$VK_PRODUCT_NAME-$VK_PRODUCT_VERSION-"*"-$VK_INSTALLER_VERSION") ;;
    *) vk_fail "$tarball does not name $VK_PRODUCT_NAME $VK_PRODUCT_VERSION and the installer's $VK_INSTALLER_VERSION" ;;
esac

cp "$dist"/SHA256SUMS "$dist"/*.tar.gz "$work/"
mkdir "$work/unpacked"
vk_make_home --new-user
[ ${#as_user[@]} -eq 0 ] || chown -R 65534:65534 "$work"

echo "checksums:"
(cd "$work" && "${as_user[@]}" sha256sum -c SHA256SUMS) || vk_fail "the checksums do not match"
grep -q " $tarball\$" "$work/SHA256SUMS" || vk_fail "SHA256SUMS does not cover $tarball"

# What the archive records, whoever unpacks it: one folder, these files, these modes, owner 0.
listing=$(tar -tvzf "$work/$tarball" | awk '{ print $1, $2, $6 }')
# The desktop's files are named as the entry is, after the product.
entry=$(sed -n "s|^-rw-r--r-- 0/0 $name/\([^/]*\)\.desktop\$|\1|p" <<<"$listing")
[ -n "$entry" ] || vk_fail "no desktop entry in the archive: $listing"
expected="drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/ISA-L.txt
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/OFL.txt
-rw-r--r-- 0/0 $name/README
drwxr-xr-x 0/0 $name/ansible/
-rw-r--r-- 0/0 $name/ansible/vk_installer.yml
drwxr-xr-x 0/0 $name/lib/
-rw-r--r-- 0/0 $name/lib/libisal.so.2
-rwxr-xr-x 0/0 $name/vk_installer
-rw-r--r-- 0/0 $name/$entry.desktop
-rw-r--r-- 0/0 $name/$entry.png
-rw-r--r-- 0/0 $name/$entry.svg"
[ "$listing" = "$expected" ] || vk_fail "the archive holds:
$listing
expected:
$expected"
echo "  contents: as expected"

"${as_user[@]}" tar -xzf "$work/$tarball" -C "$work/unpacked" || vk_fail "the archive does not unpack"
release="$work/unpacked/$name"

readelf -SW "$release/vk_installer" | grep -q '\.symtab' && vk_fail "vk_installer is not stripped"
vk_expect "PNG icon size" "256x256" \
    "$(od -An -tu1 -j16 -N8 "$release/$entry.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')"

icon_svg="$release/$entry.svg"
entry="$release/$entry.desktop"
vk_expect "desktop-file-validate" "" "$(desktop-file-validate "$entry" 2>&1)"
# The README's menu steps put the program on the PATH under the entry's name.
vk_expect "Exec" "$(basename "$entry" .desktop)" "$(sed -n 's/^Exec=//p' "$entry")"
vk_expect "Icon" "$(basename "$entry" .desktop)" "$(sed -n 's/^Icon=//p' "$entry")"
vk_expect "ISA-L's licence" "$(cat /usr/share/doc/libisal2/copyright)" "$(cat "$release/ISA-L.txt")"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

# Started the way the desktop entry starts it, from a folder no test owns.
cat >"$work/start" <<START
#!/bin/sh
exec ${as_user[*]} "$release/vk_installer"
START
chmod 0755 "$work/start"
vk_start_app "$work/start"

read -r x y w h <<<"$(vk_client_geometry "$VK_WINDOW")"
vk_expect "window title" "vk_installer" "$(xdotool getwindowname "$VK_WINDOW")"
vk_expect "initial size" "600x600" "${w}x${h}"
vk_expect "window class (StartupWMClass)" "\"$wm_class\"" \
    "$(xprop -id "$VK_WINDOW" WM_CLASS | sed 's/.*, //')"

# The window's icon against the release's SVG drawn at the same size by the desktop's renderer:
# its size, its pixel count and the mean difference of a channel, 0 to 255, alpha-weighted.
xprop -id "$VK_WINDOW" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON \
    | sed 's/^[^=]*=//' | tr ',' '\n' >"$work/window-icon"
rsvg-convert -w 128 -h 128 "$icon_svg" -o "$work/icon.png"
stream -map rgba -storage-type char "$work/icon.png" "$work/icon.rgba"
read -r size pixels difference < <(od -An -v -tu1 -w4 "$work/icon.rgba" | awk '
    function abs(x) { return x < 0 ? -x : x }
    NR == FNR { if (FNR > 2) argb[FNR - 2] = $1; else size = size (FNR == 1 ? "" : "x") $1; next }
    {
        p = argb[++n]
        a = int(p / 16777216) % 256; r = int(p / 65536) % 256; g = int(p / 256) % 256; b = p % 256
        sum += abs(a - $4) + (abs(r - $1) + abs(g - $2) + abs(b - $3)) * $4 / 255
    }
    END { printf "%s %d %.2f\n", size, n, sum / (n * 4) }' "$work/window-icon" -)
vk_expect "window icon size" "128x128" "$size"
vk_expect "window icon pixels" 16384 "$pixels"
awk -v d="$difference" 'BEGIN { exit !(d <= 2) }' \
    || vk_fail "the window's icon is not the desktop entry's: mean difference $difference"
echo "  window icon against the SVG: mean difference $difference"
vk_expect "user running it" "$(stat -c %u "$home")" "$(ps -o uid= -p "$(vk_program_pid)" | tr -d ' ')"
# The ISA-L the release carries is the one loaded, not a copy the system may have.
isal_mapped=$(awk '$6 ~ /libisal/ { print $6 }' "/proc/$(vk_program_pid)/maps" | sort -u)
vk_expect "ISA-L mapped" "$release/lib/libisal.so.2" "$isal_mapped"
vk_screenshot window

vk_click_close_button "$VK_WINDOW"
vk_expect "exit status after the close button" 0 "$(vk_wait_app_exit 20)"
echo "ok"
