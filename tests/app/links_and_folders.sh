#!/usr/bin/env bash
# Links and the folder chooser, in the real window: stand-ins named xdg-open and zenity, first on
# PATH, record what the program hands to the desktop and answer its folder questions.
. "$(dirname "$0")/lib.sh"
vk_window_test "$1"

vk_make_home

standins="$work/standins"
mkdir "$standins"
links="$standins/links.log"
answer="$standins/zenity-answer"
: >"$links"
cat >"$standins/xdg-open" <<STANDIN
#!/bin/sh
printf '%s\n' "\$1" >>"$links"
STANDIN
# Prints the prepared folder, or, with none prepared, does what a cancelled dialog does.
cat >"$standins/zenity" <<STANDIN
#!/bin/sh
printf '%s\n' "\$*" >>"$standins/zenity.log"
[ -s "$answer" ] || exit 1
cat "$answer"
STANDIN
chmod +x "$standins/xdg-open" "$standins/zenity"


# Waits for the n-th recorded link and prints it.
nth_link() {
    vk_wait_until "link number $1 to reach the desktop" eval '[ "$(wc -l <"$links")" -ge '"$1"' ]'
    sed -n "${1}p" "$links"
}

# A file named like a link (the product's page), relative to the working folder, must never be run
# in the browser's place.
planted="$standins/cwd/${VK_PRODUCT_PAGE/\/\//\/}"
mkdir -p "$(dirname "$planted")"
printf '#!/bin/sh\ntouch "%s"\n' "$standins/planted-ran" >"$planted"
chmod +x "$planted"

cd "$standins/cwd"
PATH="$standins:$PATH" vk_start_app "$app"
cd - >/dev/null

echo "1. links"
vk_click_at 174 456                                  # WEBSITE
vk_expect "product page" "$VK_PRODUCT_PAGE" "$(nth_link 1)"
[ ! -e "$standins/planted-ran" ] || vk_fail "a file named like the link ran instead of the browser"
vk_click_at 72 486                                   # MANUAL
vk_expect "manual" "$VK_PRODUCT_MANUAL" "$(nth_link 2)"
vk_click_at 174 486                                  # SUPPORT
vk_wait_panel
vk_screenshot support >/dev/null
vk_click_at 90 120                                   # DISCORD
vk_expect "community" "https://chat.vornak.example/invite/vornak" "$(nth_link 3)"
vk_click_at 90 240                                   # MAIL
mail=$(nth_link 4)
prefix="mailto:support@vornak.example?subject=$product%20help&body=Product%3A%20$product%20$VK_PRODUCT_VERSION%0AOperating%20System%3A%20"
case "$mail" in
    "$prefix"*) echo "  mail link: ${mail:0:120}..." ;;
    *) vk_fail "mail link: $mail" ;;
esac
# Only characters that neither a mail client nor the shell reads specially.
[ -z "$(printf '%s' "${mail#mailto:}" | tr -d 'A-Za-z0-9_.~()%=&?@-')" ] || vk_fail "unencoded characters in $mail"
vk_click_at 552 33                                   # X
vk_wait_main_screen

# The settings file's attributes, one name=value a line, its entities decoded.
# (A namespace-aware parser would refuse the note's name, which ends in a colon.)
attributes() {
    python3 -c 'import html, re, sys
for k, v in re.findall(r"([A-Za-z0-9_:]+)=\"([^\"]*)\"", open(sys.argv[1], encoding="utf-8").read()):
    print(k + "=" + html.unescape(v))' "$1"
}

echo "2. a folder chosen in the settings"
vk_click_at 276 456                                  # SETTINGS
vk_wait_panel
chosen="$VK_HOME/My Plug-ins/VST3 été"
printf '%s\n' "$chosen" >"$answer"
before=$(cat "$settings")
vk_click_at 528 111                                  # BROWSE, first row (VST3)
vk_wait_until "the chooser to be asked" test -s "$standins/zenity.log"
vk_wait_until "the chosen folder in the settings file" eval '[ "$(attributes "$settings" | grep "^VST3_Path=")" = "VST3_Path=$chosen" ]'
vk_screenshot settings-chosen >/dev/null
grep -q -- "--directory" "$standins/zenity.log" || vk_fail "the chooser did not ask for a folder: $(cat "$standins/zenity.log")"
# Attribute names in their order, and values: only VST3_Path may differ.
printf '%s' "$before" >"$standins/before.xml"
vk_expect "attributes other than VST3_Path" "$(attributes "$standins/before.xml" | grep -v '^VST3_Path=')" \
          "$(attributes "$settings" | grep -v '^VST3_Path=')"
vk_expect "VST3_Path in its place" "$(attributes "$standins/before.xml" | cut -d= -f1 | tr '\n' ' ')" \
          "$(attributes "$settings" | cut -d= -f1 | tr '\n' ' ')"
vk_expect "VST3_Path" "VST3_Path=$chosen" "$(attributes "$settings" | grep '^VST3_Path=')"

echo "3. a cancelled choice changes nothing"
: >"$answer"
before=$(cat "$settings")
vk_click_at 528 150                                  # BROWSE, second row (CLAP)
vk_wait_until "the second BROWSE to ask the chooser" eval '[ "$(grep -c . "$standins/zenity.log")" -eq 2 ]'
vk_wait_until "the cancelled chooser to end" eval '! pgrep -f "$standins/zenity" >/dev/null'

echo "4. the next install goes to the chosen folder"
vk_click_at 552 33                                   # X
vk_wait_main_screen
vk_click_at 150 210                                  # VST3 row
vk_wait_pixel 54 179 '#D3C55F'                       # its selection frame
vk_click_at 546 471                                  # INSTALL
vk_wait_for_file "$chosen/$product.vst3/Contents/x86_64-linux/$product.so"
[ -f "$chosen/$product.vst3/Contents/x86_64-linux/$product.so" ] || vk_fail "VST3 was not installed into $chosen"
echo "  installed into $chosen"
[ ! -e "$VK_HOME/.vst3/$product.vst3" ] || vk_fail "VST3 also went to the old folder"
vk_screenshot installed >/dev/null
# The cancel was answered long before the pass ended: it changed nothing.
vk_expect "settings file after a cancel" "$before" "$(cat "$settings")"

vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
