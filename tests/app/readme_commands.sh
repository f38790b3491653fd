#!/usr/bin/env bash
# The users' README's lines, run as written: the menu steps and then the program in the same
# shell, and the loop for many machines with its ssh replaced by a non-login sh -c, which has as
# little of a PATH as ssh's commands have.
# Usage: readme_commands.sh <vk_installer> <the build's release texts: README, desktop entry, icon> <archives folder>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
texts=$2
readme=$texts/README
vk_use_archives "$3"

vk_make_home --new-user
mkdir -p "$work/release/lib"
cp "$app" "$work/release/vk_installer"
cp -L "$(pkg-config --variable=libdir libisal)/libisal.so.2" "$work/release/lib/"
cp "$texts"/*.desktop "$texts"/*.svg "$work/release/"
# The name the menu steps give the program, as the entry starts it.
command=$(sed -n 's/^Exec=//p' "$work/release"/*.desktop)
cp "$texts/$command.svg" "$work/release/$command.png" # any file: only copied

# The README's own lines, its four-space indentation taken off.
block() { awk -v from="$1" -v to="$2" 'index($0, from) == 1 { on = 1 } on { print substr($0, 5) } on && index($0, to) == 1 { exit }' "$readme"; }
menu=$(block "    mkdir -p ~/.local/bin" "    cp $command.svg")
path_line=$(grep '^    export PATH=' "$readme" | sed 's/^    //')
loop=$(grep '^    for host in .* ssh ' "$readme" | sed 's/^    //')
[ -n "$menu" ] && [ -n "$path_line" ] && [ -n "$loop" ] || vk_fail "the README's lines were not found"
# A shell as a fresh terminal's or ssh's: no ~/.local/bin on its PATH.
bare() { env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }

echo "1. the menu steps, then the program in the same shell"
printf '%s\n' "$menu" | sed 's/^/    /'
bare bash -c "cd '$work/release' && $menu && command -v $command" >"$work/out" 2>&1 &&
    vk_fail "$command was found without the README's PATH line: $(cat "$work/out")"
echo "  without the PATH line: not found, as the README says"
echo "    $path_line"
bare bash -c "cd '$work/release' && $menu
$path_line
$command --install all --quiet && $command --status" >"$work/out" 2>&1 || vk_fail "menu steps and the program: $(cat "$work/out")"
vk_expect "status after the README's install" "VST3  v$VK_PRODUCT_VERSION INSTALLED      $home/.vst3/$product.vst3" "$(sed -n 1p "$work/out")"

echo "2. the loop for many machines, ssh's command run by a non-login sh -c"
rm -rf "$home/.vst3" "$home/.clap" "$home/.lv2"
echo "    $loop"
local_loop=$(printf '%s' "$loop" | sed 's/ssh "\$host" /sh -c /')
[ "$local_loop" != "$loop" ] || vk_fail "the loop has no ssh \"\$host\" to replace: $loop"
bare sh -c "$local_loop" >"$work/out" 2>&1 || vk_fail "the loop: $(cat "$work/out")"
vk_expect "the loop's output (--quiet)" "" "$(cat "$work/out")"
for f in vst3 clap lv2; do vk_expect_whole "$home/.$f" "$f"; done
echo "  installed by: $local_loop"
echo "PASS"
