#!/usr/bin/env bash
# The release of the build's second product (VK_PRODUCT=vk_other_product), packed from the build
# folder the main release came from, by the installer the build linked for it: its files are
# named after it and its version, apart from the main release's in one folder; its desktop entry,
# README and playbook name it; and nothing a user reads in it (those texts, the program's --help
# and --version) names the sample product, which it was derived from.
# Usage: other_release.sh <scripts/package> <build folder> <the main release's folder>
. "$(dirname "$0")/../app/lib.sh"
vk_command_line_test
export LC_ALL=C
package=$1 build=$2 main_dist=$3
for v in VK_OTHER_NAME VK_OTHER_VERSION; do
    [ -n "${!v:-}" ] || vk_fail "$v is not set (VK_OTHER_ENVIRONMENT in tests/CMakeLists.txt)"
done

dist="$work/dist"
VK_PRODUCT=vk_other_product VK_DIST_DIR=$dist "$package" "$build" >"$work/log" 2>&1 \
    || vk_fail "scripts/package failed: $(tail -n 30 "$work/log")"
(cd "$dist" && sha256sum -c --quiet SHA256SUMS) || vk_fail "the checksums do not match"

# The file names: the product's name and version first, then the installer's.
stem="$VK_OTHER_NAME-$VK_OTHER_VERSION-installer-$VK_INSTALLER_VERSION"
vk_expect "files" "$(printf '%s\n' "$stem-linux-$(uname -m).tar.gz" "$stem-source.tar.gz" SHA256SUMS)" \
    "$(cd "$dist" && ls)"
tarball="$dist/$stem-linux-$(uname -m).tar.gz"

# Beside the main release in one folder, no file but SHA256SUMS shares a name, and none of the
# desktop's files once both are added to the menu.
shared=$(comm -12 <(cd "$main_dist" && ls) <(cd "$dist" && ls))
vk_expect "names both releases use" "SHA256SUMS" "$shared"
desktop_files() { tar -tzf "$1" | sed -n 's|^[^/]*/\([^/]*\.\(desktop\|svg\|png\)\)$|\1|p' | sort; }
main_tarball=$(cd "$main_dist" && ls ./*-linux-*.tar.gz)
[ -n "$main_tarball" ] || vk_fail "no main release in $main_dist"
both=$(comm -12 <(desktop_files "$main_dist/$main_tarball") <(desktop_files "$tarball"))
vk_expect "menu files both releases have" "" "$both"

tar -xzf "$tarball" -C "$work" || vk_fail "the archive does not unpack"
release="$work/$stem"
[ -x "$release/vk_installer" ] || vk_fail "no program in the release's folder $stem/"
entry=$(cd "$release" && ls ./*.desktop)
entry=${entry#./}
command=${entry%.desktop}
vk_expect "desktop-file-validate" "" "$(desktop-file-validate "$release/$entry" 2>&1)"
vk_expect "Exec" "$command" "$(sed -n 's/^Exec=//p' "$release/$entry")"
vk_expect "Icon" "$command" "$(sed -n 's/^Icon=//p' "$release/$entry")"
for icon in "$command.svg" "$command.png"; do
    [ -s "$release/$icon" ] || vk_fail "the entry's icon $icon is not in the release"
done

# Each text names the product; the README its version and the release's own files.
named()
{
    grep -q -- "$2" "$1" || vk_fail "$(basename "$1") does not say '$2'"
    echo "  $(basename "$1") says: $2"
}
named "$release/$entry" "^Name=$VK_OTHER_NAME "
named "$release/$entry" "^Comment=.*$VK_OTHER_NAME $VK_OTHER_VERSION "
named "$release/README" "installs the $VK_OTHER_NAME $VK_OTHER_VERSION audio plug-in"
named "$release/README" "tar -xzf $stem-linux-$(uname -m).tar.gz"
named "$release/README" "~/.vst3/$VK_OTHER_NAME.vst3"
named "$release/README" "/var/lib/vk_installer/$VK_OTHER_NAME.json"
named "$release/README" "$stem-source.tar.gz"
named "$release/README" "cp vk_installer ~/.local/bin/$command\$"
named "$release/ansible/vk_installer.yml" "^- name: $VK_OTHER_NAME plug-ins"
named "$release/ansible/vk_installer.yml" "^    - name: $VK_OTHER_NAME in every format"

# Nothing a user reads names the sample product or its version.
"$release/vk_installer" --help >"$work/help" 2>&1 || vk_fail "--help: $(cat "$work/help")"
"$release/vk_installer" --version >"$work/version" 2>&1 || vk_fail "--version: $(cat "$work/version")"
named "$work/version" "$VK_OTHER_NAME $VK_OTHER_VERSION"
for word in "$VK_PRODUCT_NAME" "$VK_PRODUCT_VERSION"; do
    found=$(grep -rniF -- "$word" "$release/README" "$release/$entry" "$release/ansible" \
                "$work/help" "$work/version" || true)
    [ -z "$found" ] || vk_fail "the release names '$word':
$found"
    echo "  '$word' in none of README, $entry, the playbook, --help, --version"
done

# The source archive: one folder of the same name, with the product's payload and description.
listing=$(tar -tzf "$dist/$stem-source.tar.gz")
vk_expect "folders at the top of the source" "$stem/" "$(cut -d/ -f1 <<<"$listing" | sort -u | sed 's|$|/|')"
grep -qx "$stem/payload/$VK_OTHER_NAME.vst3/" <<<"$listing" || vk_fail "the source archive carries no $VK_OTHER_NAME.vst3"
tar -xzf "$dist/$stem-source.tar.gz" -C "$work" "$stem/product.txt" || vk_fail "no product.txt at the top of the source"
named "$work/$stem/product.txt" "^name = $VK_OTHER_NAME\$"
echo "PASS"
