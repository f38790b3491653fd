#!/usr/bin/env bash
# Installs all three formats through the real window into a home folder that outlives this
# script, for the host checks that follow; the cleanup test removes it. Also shows that each
# installed shared object exports its format's entry points.
# Usage: install_all.sh <vk_installer> <home folder to create>
. "$(dirname "$0")/../app/lib.sh"
# Gone before anything else, so a skip leaves the checks nothing stale to find.
rm -rf "$2"
vk_window_test "$1"

mkdir -p "$2/Music/Vornak"
VK_HOME=$(cd "$2" && pwd)

vk_start_app "$app"
vk_click_at 519 147            # SELECT ALL
vk_click_at 546 471            # INSTALL
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"

# name, installed object, entry points it must export
check_exports() {
    [ -f "$VK_HOME/$2" ] || vk_fail "$1: $2 was not installed"
    local defined
    defined=$(nm -D --defined-only "$VK_HOME/$2" | awk '{ print $NF }' | sed 's/@.*//' | LC_ALL=C sort)
    echo "  $1 ~/$2 exports: $(echo $defined)"
    shift 2
    for symbol in "$@"; do
        grep -qx "$symbol" <<<"$defined" || vk_fail "it does not export $symbol"
    done
}
check_exports VST3 ".vst3/$product.vst3/Contents/x86_64-linux/$product.so" GetPluginFactory ModuleEntry ModuleExit
check_exports CLAP ".clap/$product.clap" clap_entry
check_exports LV2 ".lv2/$product.lv2/lib$product.so" lv2_descriptor lv2ui_descriptor
echo "ok: installed into $VK_HOME"
