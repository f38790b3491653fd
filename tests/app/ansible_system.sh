#!/usr/bin/env bash
# The playbook's system scope, as root in a mount namespace of its own (empty /usr/local/lib,
# /usr/local/bin and /var/lib, /usr/lib under an overlay): the program and its lib/ in
# /usr/local/lib/vk_installer, linked from /usr/local/bin, loading its own library through the
# link; the bundles where every format's hosts look; a check that changes nothing; removal.
# Usage: ansible_system.sh <vk_installer> <packaging/ansible>
[ "$(id -u)" = 0 ] || { echo "SKIP: the system scope needs root"; exit 77; }
command -v ansible-playbook >/dev/null || { echo "SKIP: ansible-playbook is not installed (scripts/setup installs it)"; exit 77; }
if [ -z "${VK_IN_NAMESPACE:-}" ]; then
    unshare -m --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace to keep the system's folders as they are"; exit 77; }
    exec unshare -m --propagation private env VK_IN_NAMESPACE=1 bash "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
playbook=$2/vk_installer.yml

layer=$(mktemp -d)
for folder in /usr/local/lib /usr/local/bin /var/lib; do
    mount -t tmpfs -o mode=755 tmpfs "$folder" || vk_fail "cannot mount an empty $folder"
done
mount -t tmpfs tmpfs "$layer" && mkdir "$layer/upper" "$layer/work" &&
    mount -t overlay overlay -o "lowerdir=/usr/lib,upperdir=$layer/upper,workdir=$layer/work" /usr/lib ||
    vk_fail "cannot lay an overlay over /usr/lib"

release="$work/release"
mkdir -p "$release/lib"
cp "$app" "$release/vk_installer"
cp "$(ldd "$app" | awk '$1 == "libisal.so.2" { print $3 }')" "$release/lib/libisal.so.2" || vk_fail "no libisal.so.2 to ship"
printf '{ "vk_installer_source": "%s" }\n' "$release/vk_installer" >"$work/vars.json"
play() { # run [ansible-playbook's arguments]
    vk_ansible_play "$@"
    echo "  $1: $recap"
}
bundles=("/usr/local/lib/vst3/$product.vst3" "/usr/lib/clap/$product.clap" "/usr/local/lib/lv2/$product.lv2")

play run
case "$recap" in *failed=0*) ;; *) vk_fail "run: $recap" ;; esac
vk_expect "the link" /usr/local/lib/vk_installer/vk_installer "$(readlink /usr/local/bin/vk_installer)"
cmp -s "$app" /usr/local/lib/vk_installer/vk_installer || vk_fail "the program was not copied"
[ -f /usr/local/lib/vk_installer/lib/libisal.so.2 ] || vk_fail "its library is not beside it"
LD_DEBUG=libs /usr/local/bin/vk_installer --version 2>&1 | grep -q "calling init: /usr/local/lib/vk_installer/lib/libisal.so.2" ||
    vk_fail "the program started through the link does not load its own library: $(LD_DEBUG=libs /usr/local/bin/vk_installer --version 2>&1 | grep isal)"
for bundle in "${bundles[@]}"; do [ -e "$bundle" ] || vk_fail "not installed: $bundle"; done
play check --check
case "$recap" in *changed=0*failed=0*) ;; *) vk_fail "check: $recap" ;; esac
play absent -e vk_state=absent
case "$recap" in *changed=1*failed=0*) ;; *) vk_fail "absent: $recap" ;; esac
for bundle in "${bundles[@]}"; do [ ! -e "$bundle" ] || vk_fail "still there: $bundle"; done
echo "PASS"
