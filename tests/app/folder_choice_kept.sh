#!/usr/bin/env bash
# A folder chosen in the settings panel of a new user's home (no ~/Music/Vornak yet) holds at the
# next start, in the real window. A stand-in named zenity, first on PATH, answers the chooser.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"

vk_make_home --new-user

standins="$work/standins"
mkdir "$standins"
chosen="$VK_HOME/Plug-ins/VST3"
cat >"$standins/zenity" <<STANDIN
#!/bin/sh
printf '%s\n' "$chosen"
STANDIN
chmod +x "$standins/zenity"

# Waits up to $2 seconds for the command $1 to succeed.
wait_until() {
    for _ in $(seq $(($2 * 10))); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

attributes() {
    python3 -c 'import html, re, sys
for k, v in re.findall(r"([A-Za-z0-9_:]+)=\"([^\"]*)\"", open(sys.argv[1], encoding="utf-8").read()):
    print(k + "=" + (v if k.endswith(":") else html.unescape(v)))' "$1" | sed 's/^Important_Note:=.*/Important_Note:=.../'
}

echo "1. a new user's home: the choice makes the settings folder and the whole file"
PATH="$standins:$PATH" vk_start_app "$app"
[ ! -e "$VK_HOME/Music" ] || vk_fail "the settings folder was made at start"
vk_wait_main_screen
vk_click_at 276 456                                  # SETTINGS
vk_wait_panel
vk_click_at 528 111                                  # BROWSE, first row (VST3)
wait_until '[ -s "$settings" ]' 20 || vk_fail "the choice was not saved"
vk_screenshot chosen >/dev/null
vk_expect "the whole file" "version=1.0 encoding=UTF-8 Important_Note:=... CLAP_Path=$VK_HOME/.clap VST3_Path=$chosen LV2_Path=$VK_HOME/.lv2" \
    "$(attributes "$settings" | tr '\n' ' ' | sed 's/ $//')"
head -c 40 "$settings" | grep -q '^<?xml version="1.0" encoding="UTF-8"?>' || vk_fail "not the start-up write's format: $(head -c 80 "$settings")"

echo "2. the next install goes there"
vk_click_at 552 33                                   # X
vk_wait_main_screen
vk_click_at 150 210                                  # VST3 row
vk_wait_pixel 54 179 '#D3C55F'                       # selected
vk_click_at 546 471                                  # INSTALL
so="$chosen/$product.vst3/Contents/x86_64-linux/$product.so"
wait_until '[ -f "$so" ]' 30 || vk_fail "VST3 was not installed into $chosen"
echo "  installed into $chosen"
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"

echo "3. the next start reads the choice back: the copy is found, preselected and updated in place"
first=$(stat -c %i "$chosen/$product.vst3")
PATH="$standins:$PATH" vk_start_app "$app"
vk_wait_main_screen
vk_wait_pixel 54 179 '#D3C55F'                       # found and preselected
vk_screenshot second-start >/dev/null
vk_click_at 546 471                                  # INSTALL, with what the start preselected
wait_until '[ "$(stat -c %i "$chosen/$product.vst3" 2>/dev/null)" != "$first" ] && [ -f "$so" ]' 30 ||
    vk_fail "the copy in the chosen folder was not preselected and updated"
echo "  updated in place: inode $first -> $(stat -c %i "$chosen/$product.vst3")"
[ ! -e "$VK_HOME/.vst3" ] || vk_fail "the default folder was used"
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert [e["bundle"] for e in r["formats"]["VST3"]] == [sys.argv[2]], r' \
    "$record" "$chosen/$product.vst3" || vk_fail "record: $(cat "$record")"
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
