# The accessibility stack a desktop runs, headless, for the tests of the window through a screen
# reader's eyes: a session bus of the test's own, the accessibility bus launcher on it (which
# starts the accessibility bus and its registry). Sourced after lib.sh, not run.
#   vk_require_accessibility_stack   skips the test (77) where a part is missing
#   vk_start_accessibility_bus       starts them and exports DBUS_SESSION_BUS_ADDRESS; ended at exit
#                                    (vk_start_session_bus, vk_start_accessibility_launcher: each)
#   vk_wait_registered               waits until the registry lists the installer

VK_ATSPI_LAUNCHER=/usr/libexec/at-spi-bus-launcher

vk_require_accessibility_stack()
{
    local missing=
    command -v dbus-daemon >/dev/null || missing+=" dbus-daemon"
    [ -x "$VK_ATSPI_LAUNCHER" ] || missing+=" at-spi2-core"
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=" python3-pyatspi"
    if [ -n "$missing" ]; then
        echo "SKIP: needs$missing (scripts/setup installs them)"
        exit 77
    fi
}

# A session bus of the test's own, in DBUS_SESSION_BUS_ADDRESS; its daemon's pid in VK_SESSION_BUS_PID.
vk_start_session_bus()
{
    local folder
    folder=$(mktemp -d)
    VK_CLEANUP+=("rm -rf '$folder'")
    dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$folder/address" 4>"$folder/pid" \
        || vk_fail "the session bus did not start"
    export DBUS_SESSION_BUS_ADDRESS
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$folder/address")
    VK_SESSION_BUS_PID=$(cat "$folder/pid")
    VK_CLEANUP+=("kill $VK_SESSION_BUS_PID")
    unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
}

# The accessibility bus on the session bus, as a desktop (or a screen reader) starts it.
vk_start_accessibility_launcher()
{
    "$VK_ATSPI_LAUNCHER" --launch-immediately >"$VK_ARTIFACTS/$VK_TEST_NAME-bus.log" 2>&1 &
    VK_CLEANUP+=("kill $!")
    # The launcher owns its name on the session bus once the accessibility bus is there.
    vk_wait_until "the accessibility bus" eval \
        "dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1"
}

vk_start_accessibility_bus()
{
    vk_start_session_bus
    vk_start_accessibility_launcher
}

# Waits until the registry lists the installer among its applications.
vk_wait_registered()
{
    timeout "$VK_WAIT_SECONDS" /usr/bin/python3 -c '
import sys, time, pyatspi
while not any(app is not None and app.name == "vk_installer" for app in pyatspi.Registry.getDesktop(0)):
    time.sleep(0.1)
' || vk_fail "the installer is not among the registry's applications after $VK_WAIT_SECONDS s"
}
