# Shared steps of the tests that drive the real program under Xvfb. Sourced, not run.

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/display.sh"

VK_ARTIFACTS=${VK_ARTIFACTS:-$(mktemp -d)}
# The program keeps its record of installed copies in the home folder given to it, not in the
# state folder of whoever runs the tests.
unset XDG_STATE_HOME
mkdir -p "$VK_ARTIFACTS"
VK_TEST_NAME=$(basename "$0" .sh)
VK_CLEANUP=()

vk_cleanup()
{
    local i
    for ((i = ${#VK_CLEANUP[@]} - 1; i >= 0; i--)); do
        eval "${VK_CLEANUP[$i]}" >/dev/null 2>&1 || true
    done
}
trap vk_cleanup EXIT
# A test that fails with a key held must not leave it held for the next test on the display.
VK_CLEANUP+=("xdotool keyup shift alt")

vk_fail()
{
    echo "FAIL: $*" >&2
    vk_screenshot failure >/dev/null 2>&1 || true
    exit 1
}

vk_expect()
{
    [ "$2" = "$3" ] || vk_fail "$1: expected '$2', got '$3'"
    echo "  $1: $3"
}

vk_expect_near()
{
    local d=$(($3 - $2))
    [ ${d#-} -le "$4" ] || vk_fail "$1: expected $2 (within $4), got $3"
    echo "  $1: $3"
}

vk_require_display()
{
    if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
        echo "no X display (scripts/test starts one)"
        exit 77
    fi
}

vk_screenshot()
{
    local file="$VK_ARTIFACTS/$VK_TEST_NAME-$1.png"
    import -window root "$file" && echo "  screenshot: $file"
}

# Uses the window manager that runs on the display already (scripts/test starts one), or starts one.
vk_start_window_manager()
{
    VK_CLEANUP+=("vk_display_stop")
    vk_display_start_window_manager /dev/null || vk_fail "openbox did not start"
}

# A fresh home folder holding the maker's settings folder, as another of its installers leaves it.
vk_make_home()
{
    VK_HOME=$(mktemp -d)
    VK_CLEANUP+=("rm -rf '$VK_HOME'")
    mkdir -p "$VK_HOME/Music/Vornak"
    VK_SETTINGS="$VK_HOME/Music/Vornak/PluginManagerSettings.txt"
}

# Clicks at a point of the window's client area, given in pixels at its 600 by 600 size. The
# caller waits for what the click does (vk_wait_pixel, vk_wait_for_file, ...).
vk_click_at()
{
    xdotool mousemove --window "$VK_WINDOW" "$1" "$2" click 1
}

# How long a wait for something visible may take: generous, as a busy machine is slow, not broken.
VK_WAIT_SECONDS=${VK_WAIT_SECONDS:-60}

# Runs the command (a condition) every 0.1 s until it holds; fails with the description after
# VK_WAIT_SECONDS.
vk_wait_until()
{
    local description=$1 deadline=$((SECONDS + VK_WAIT_SECONDS))
    shift
    # Nothing else moves the pointer meanwhile: a click the program left unread would fail here.
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || vk_fail "waited ${VK_WAIT_SECONDS} s for $description"
        sleep 0.1
    done
}

# The colour (#RRGGBB) of a pixel of the window's client area, or nothing while it cannot be read.
vk_pixel()
{
    timeout 10 import -window "${3:-$VK_WINDOW}" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null \
        | sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | head -n1
}

# Whether the pixel at x y is the colour, each channel within 4 (a palette colour over the background
# may round either way).
vk_pixel_is()
{
    local got i d
    got=$(vk_pixel "$1" "$2") && [ -n "$got" ] || return 1
    for i in 1 3 5; do
        d=$((16#${got:$i:2} - 16#${3:$i:2}))
        [ "${d#-}" -le 4 ] || return 1
    done
}

vk_wait_pixel() { vk_wait_until "the pixel at $1,$2 to be $3 (it is $(vk_pixel "$1" "$2"))" vk_pixel_is "$@"; }
vk_wait_pixel_not() { vk_wait_until "the pixel at $1,$2 to leave $3" eval "! vk_pixel_is $1 $2 '$3'"; }

# First lit column of the caption under the install square, in a client-area screenshot.
vk_caption_left()
{
    convert "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png" -crop 220x20+380+503 +repage -threshold 30% -trim \
        -format '%[fx:page.x + 380]' info: 2>/dev/null
}

# The accent strip along the top: the main screen is up; a panel covers it with its background.
vk_wait_main_screen() { vk_wait_pixel 300 2 '#0094D8'; }
vk_wait_panel() { vk_wait_pixel 300 2 '#111111'; }

# The program's own process: the last in the line of processes started, which may include a tracer.
vk_program_pid()
{
    local pid=$VK_APP_PID child
    while child=$(pgrep -P "$pid" 2>/dev/null | head -n1) && [ -n "$child" ]; do
        pid=$child
    done
    echo "$pid"
}

# Starts the program (or a command that runs it, such as strace) with a home folder of its own
# (VK_HOME, made unless set) and waits for its window.
vk_start_app()
{
    if [ -z "${VK_HOME:-}" ]; then
        VK_HOME=$(mktemp -d)
        VK_CLEANUP+=("rm -rf '$VK_HOME'")
    fi
    # The exit status goes to a file: it is waited for in command substitutions, whose shells
    # cannot wait for a process they did not start.
    VK_APP_STATUS=$(mktemp)
    VK_CLEANUP+=("rm -f '$VK_APP_STATUS'")
    (HOME="$VK_HOME" "$@"; echo $? >"$VK_APP_STATUS") >"$VK_ARTIFACTS/$VK_TEST_NAME-app.log" 2>&1 &
    VK_APP_PID=$!
    VK_CLEANUP+=("kill -9 $VK_APP_PID")

    # The same window found twice in a row: the framework may replace its first one while starting.
    VK_WINDOW=
    local previous= found=
    for _ in $(seq 150); do
        found=$(xdotool search --onlyvisible --pid "$(vk_program_pid)" --name '^vk_installer$' 2>/dev/null | head -n1)
        if [ -n "$found" ] && [ "$found" = "$previous" ] && xwininfo -id "$found" >/dev/null 2>&1; then
            VK_WINDOW=$found
            break
        fi
        previous=$found
        kill -0 "$VK_APP_PID" 2>/dev/null || vk_fail "the program ended before showing its window"
        sleep 0.2
    done
    [ -n "$VK_WINDOW" ] || vk_fail "no window titled vk_installer appeared"
    VK_CLEANUP+=("kill -9 $(vk_program_pid)")
    vk_wait_still "$VK_WINDOW"
}

# x y width height of the window's client area, in root coordinates.
vk_client_geometry()
{
    xwininfo -id "$1" | awk '
        /Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF }
        /Height:/ { h = $NF }
        END { print x, y, w, h }'
}

# Waits until the window's geometry stops changing, then for the screen painted at that size: the
# accent strip reaching the right edge.
vk_wait_still()
{
    local last= now= x y w h
    for _ in $(seq 400); do
        now=$(vk_client_geometry "$1")
        [ "$now" = "$last" ] && break
        last=$now
        sleep 0.15
    done
    read -r x y w h <<<"$now"
    vk_wait_until "the screen painted at ${w}x${h}" vk_pixel_is "$((w - 1))" 0 '#0094D8'
}

# left right top bottom of the window manager's frame around the client.
vk_frame_extents()
{
    xprop -id "$1" _NET_FRAME_EXTENTS | sed -e 's/.*= //' -e 's/,//g'
}

# Resizes through the window manager: Alt + right button dragged from near the bottom-right corner.
vk_wm_drag_resize()
{
    local x y w h
    read -r x y w h <<<"$(vk_client_geometry "$1")"
    local sx=$((x + w - 20)) sy=$((y + h - 20)) i
    xdotool mousemove "$sx" "$sy"
    xdotool keydown alt mousedown 3
    for i in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove "$((sx + $2 * i / 10))" "$((sy + $3 * i / 10))"
        sleep 0.05
    done
    xdotool mouseup 3 keyup alt
    vk_wait_still "$1"
}

# Clicks the close button at the right end of the window manager's title bar.
vk_click_close_button()
{
    local x y w h left right top bottom
    read -r x y w h <<<"$(vk_client_geometry "$1")"
    read -r left right top bottom <<<"$(vk_frame_extents "$1")"
    [ -n "$top" ] && [ "$top" -gt 0 ] || vk_fail "the window has no title bar"
    xdotool mousemove "$((x + w + right - top / 2))" "$((y - top / 2 - bottom / 2))"
    vk_screenshot before-close >/dev/null
    xdotool click 1
}

# Prints the program's exit status, or "running" if it is still there after $1 seconds.
vk_wait_app_exit()
{
    for _ in $(seq $(($1 * 10))); do
        if [ -s "$VK_APP_STATUS" ]; then
            cat "$VK_APP_STATUS"
            return
        fi
        sleep 0.1
    done
    echo running
}

# The pass runs after the click and may take long on a busy machine: waits up to $2 seconds
# (default VK_WAIT_SECONDS) for the file $1 it installs. The caller's own check then reports a miss.
vk_wait_for_file()
{
    for _ in $(seq $((${2:-$VK_WAIT_SECONDS} * 10))); do
        [ -f "$1" ] && return
        sleep 0.1
    done
}

# Skips the test where strace cannot trace (no ptrace permission, as in some containers).
vk_require_strace()
{
    if ! strace -f -qq -o /dev/null true >/dev/null 2>&1; then
        echo "SKIP: strace cannot trace here (no ptrace permission)"
        exit 77
    fi
}

# The bundles as the archives in folder $1 hold them, unpacked into $2/vst3, $2/clap and $2/lv2.
vk_unpack_archives()
{
    local f
    for f in vst3 clap lv2; do
        mkdir -p "$2/$f" && unzip -q "$1/$f.zip" -d "$2/$f" || vk_fail "cannot unpack $f.zip"
    done
}

#==============================================================================
# Short names, as the tests call them on nearly every line. A test with a home of another kind
# or another way to run the program defines its own new_home or run after sourcing this file.

# The command line as a script runs it: the program $app with HOME=$home; its status in rc and
# its output in out and err (kept in $work/out and $work/err).
run()
{
    HOME=$home "$app" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

expect_rc() { [ "$rc" = "$1" ] || vk_fail "$2: exit $rc, expected $1; stdout: $out; stderr: $err"; }

# A fresh home folder in $work holding the maker's settings folder; settings names its settings file.
new_home()
{
    home=$(mktemp -d -p "$work")
    mkdir -p "$home/Music/Vornak"
    settings="$home/Music/Vornak/PluginManagerSettings.txt"
}

# A screenshot of the window's client area only. A window that goes while import reads it would
# leave import waiting for ever.
client_shot() { timeout 10 import -window "$VK_WINDOW" "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png"; }

# Fraction of the pixels of a client-area rectangle (w h x y) of screenshot $1 that have colour $6.
colour_share()
{
    convert "$VK_ARTIFACTS/$VK_TEST_NAME-$1.png" -crop "$2x$3+$4+$5" +repage -fuzz 4% -fill black +opaque "$6" \
        -fill white -opaque "$6" -colorspace gray -format '%[fx:mean]' info:
}

expect_share_above()
{
    awk -v v="$2" -v min="$3" 'BEGIN { exit !(v > min) }' || vk_fail "$1: share $2 is not above $3"
    echo "  $1: $2"
}

expect_share_below()
{
    awk -v v="$2" -v max="$3" 'BEGIN { exit !(v < max) }' || vk_fail "$1: share $2 is not below $3"
    echo "  $1: $2"
}
