#!/usr/bin/env bash
# Without a screen reader the window runs as it always has: with no bus named, or with
# NO_AT_BRIDGE=1, libdbus is never loaded; with a session bus but no accessibility bus running,
# the bridge asks for it without having it started (no bus is launched for a program nobody
# listens to), and registers once a screen reader has one started.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/atspi/bus.sh"
vk_window_test "$1"
vk_require_strace
vk_make_home

# Runs the window under strace with the environment given, closes it, and prints the files it
# opened and the sockets it connected to.
traced_run() {
    local trace="$work/trace"
    vk_start_app env "$@" strace -f -qq -e trace=openat,connect -o "$trace" "$app"
    vk_click_close_button "$VK_WINDOW"
    vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
    cat "$trace"
}

unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
mkdir -p "$work/runtime"

echo "1. no bus named, no session bus in the runtime folder"
trace=$(traced_run XDG_RUNTIME_DIR="$work/runtime")
! grep -q 'libdbus' <<<"$trace" || vk_fail "libdbus was loaded: $(grep libdbus <<<"$trace")"
vk_expect "sockets connected to besides the display's" "" "$(grep 'connect(' <<<"$trace" | grep -v 'X11-unix' || true)"
echo "  libdbus not loaded"

echo "2. NO_AT_BRIDGE=1 with an accessibility bus named"
trace=$(traced_run NO_AT_BRIDGE=1 AT_SPI_BUS_ADDRESS="unix:path=$work/runtime/none" XDG_RUNTIME_DIR="$work/runtime")
! grep -q 'libdbus' <<<"$trace" || vk_fail "libdbus was loaded: $(grep libdbus <<<"$trace")"
echo "  libdbus not loaded"

echo "3. a session bus, no accessibility bus until a screen reader starts one"
command -v dbus-daemon >/dev/null && command -v dbus-monitor >/dev/null || { echo "SKIP: needs dbus-daemon"; exit 77; }
vk_start_session_bus
dbus-monitor --session >"$work/monitor" 2>&1 &
VK_CLEANUP+=("kill $!" "cp '$work/monitor' '$VK_ARTIFACTS/$VK_TEST_NAME-monitor.txt'")
vk_wait_until "the monitor" grep -q 'member=NameAcquired' "$work/monitor"

vk_start_app "$app"
# The question, and the bus's answer that nobody has the name: it was asked not to start one.
vk_wait_until "the bridge to ask for the accessibility bus" grep -q 'member=GetAddress' "$work/monitor"
vk_wait_until "the bus to answer the bridge" grep -q 'error_name=org.freedesktop.DBus.Error.NameHasNoOwner' "$work/monitor"
vk_expect "org.a11y.Bus has an owner" "boolean false" \
    "$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus | sed -n 's/^ *//; 2p')"
! pgrep -f "$VK_ATSPI_LAUNCHER" -P "$VK_SESSION_BUS_PID" >/dev/null || vk_fail "the accessibility bus launcher was started"

# A screen reader started now starts the accessibility bus: the window is heard of and registers.
vk_require_accessibility_stack
vk_start_accessibility_launcher
vk_wait_registered
echo "  registered once the accessibility bus started"
vk_click_close_button "$VK_WINDOW"
vk_expect "exit status" 0 "$(vk_wait_app_exit 20)"
echo "ok"
