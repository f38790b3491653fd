#!/usr/bin/env bash
# The screen reader Orca, started headless on a real accessibility bus with its speech logged
# instead of spoken, speaks the focused control's name, role and state as the keyboard moves
# through the window and checks a format, and the failure lines when the pass fails. What it said
# is kept beside the test's screenshots (…-speech.txt).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/atspi/bus.sh"
vk_window_test "$1"
vk_require_accessibility_stack
command -v orca >/dev/null || { echo "SKIP: needs orca (scripts/setup installs it)"; exit 77; }

# VST3's folder cannot be made (a file stands where its parent should be): its pass fails.
vk_make_home
touch "$VK_HOME/blocker"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Plugin_Manager_Settings VST3_Path="%s" CLAP_Path="%s" LV2_Path="%s"/>\n' \
    "$VK_HOME/blocker/vst3" "$VK_HOME/.clap" "$VK_HOME/.lv2" >"$settings"

vk_start_accessibility_bus
orca_log="$VK_ARTIFACTS/$VK_TEST_NAME-orca.log"
transcript="$VK_ARTIFACTS/$VK_TEST_NAME-speech.txt"
/usr/bin/python3 "$(dirname "$0")/atspi/orca_logging_each_line.py" -d speech -d braille -u "$work/orca" \
    --debug-file "$orca_log" >"$VK_ARTIFACTS/$VK_TEST_NAME-orca.out" 2>&1 &
VK_CLEANUP+=("kill $!")
VK_CLEANUP+=("spoken >'$transcript'")
vk_wait_until "Orca to start" grep -q "Startup complete" "$orca_log" 2>/dev/null

# What Orca has said, one utterance a line; heard counts those already matched.
spoken() { sed -n "s/.* - SPEECH OUTPUT: '\(.*\)'{.*/\1/p" "$orca_log"; }
heard=0
said_since() { spoken | tail -n "+$((heard + 1))" | grep -n -x "$@" | head -n1 | cut -d: -f1; }
# Waits until Orca says an utterance matching the grep options and pattern given after what it
# said before (-F for a whole utterance as written, -E for an extended expression).
wanted=()
said_now() { [ -n "$(said_since "${wanted[@]}")" ]; }
expect_speech() {
    wanted=("$@")
    vk_wait_until "Orca to say \"${*: -1}\" (what it said is in $transcript)" said_now
    heard=$((heard + $(said_since "$@")))
    echo "  said: $(spoken | sed -n "${heard}p")"
}
key() { xdotool key --delay 20 "$@"; }

vk_start_app "$app"
expect_speech -F "VST3 check box not checked."
key space
expect_speech -F "checked"

for name in CLAP LV2; do
    key Tab
    expect_speech -F "$name check box not checked."
done
key Tab
expect_speech -F "SELECT ALL push button."
key Tab
expect_speech -F "INSTALL push button."
key shift+Tab shift+Tab shift+Tab shift+Tab
expect_speech -F "VST3 check box checked."

key Tab Tab Tab Tab
expect_speech -F "INSTALL push button."
key Return
# The focus moves on to the first extra as the failure shows: either may be said first. Orca
# shortens a long folder's middle.
before=$heard
expect_speech -F "EULA push button."
after_focus=$heard heard=$before
expect_speech -E "notification INSTALL FAILED\. VST3: cannot create folder /.*/blocker/vst3: Not a directory\.?"
[ "$heard" -gt "$after_focus" ] || heard=$after_focus

vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
