# Shared steps of the tests that run the real program, from its command line or in its window
# under Xvfb. Sourced, not run; a test opens with
#     . "$(dirname "$0")/lib.sh"
#     vk_command_line_test "$1"     (or vk_window_test [option] "$1")
set -u

VK_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$VK_SOURCE_DIR/scripts/lib/display.sh"

# What the build knows, handed over by vk_add_script_test so that no test spells it. A test run by
# hand without it would compare with nothing and fail in a way that says little.
for _vk_name in VK_INSTALLER_VERSION VK_PRODUCT_NAME VK_PRODUCT_VERSION VK_PRODUCT_PAGE VK_PRODUCT_MANUAL; do
    if [ -z "${!_vk_name:-}" ]; then
        echo "FAIL: $_vk_name is not set. ctest sets it from the build (vk_add_script_test in" \
             "tests/CMakeLists.txt); to run a test by hand, export VK_INSTALLER_VERSION, VK_PRODUCT_NAME," \
             "VK_PRODUCT_VERSION, VK_PRODUCT_PAGE and VK_PRODUCT_MANUAL as the build has them." >&2
        exit 1
    fi
done
unset _vk_name

# The name the product's bundles, its record and its log take: the product's name with its first
# blank made an underscore, as the program names them (EmbeddedProduct::getName). "$product.vst3"
# is the VST3 bundle.
product=${VK_PRODUCT_NAME/ /_}
# The product's name as a Debian package's name is made of it: lower case, no underscore.
package_name=$(tr 'A-Z_' 'a-z-' <<<"$product")
# A version older than the product's, for a copy that stands for an earlier release: the product's
# version with its last part that is not 0 made one less (1.4.0 gives 1.3.0, 2.0.0 gives 1.0.0).
older_version=$(awk -F. -v OFS=. '{ for (i = NF; i > 1 && $i == 0; i--); $i -= 1; print }' <<<"$VK_PRODUCT_VERSION")

# Whether the product built is the sample (sample/product.txt): what a test knows of the sample's
# own content, beyond its name and version, it checks only then.
vk_product_is_sample()
{
    local name
    name=$(sed -n 's/^[[:space:]]*name[[:space:]]*=[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*$/\1/p' "$VK_SOURCE_DIR/sample/product.txt")
    [ -n "$name" ] && [ "$VK_PRODUCT_NAME" = "$name" ]
}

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

vk_has_display() { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }

vk_require_display()
{
    if ! vk_has_display; then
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
    local log
    log=$(mktemp)
    VK_CLEANUP+=("rm -f '$log'")
    vk_display_start_window_manager "$log" || vk_fail "openbox did not start"
}

# The program's path in app (absolute: tests change folders and hand it to another user) when one
# is given, and a work folder of the test's own in work. The work folder is open to the ordinary
# user (as_user), who runs the program in the homes made there.
vk_open_test()
{
    [ $# -eq 0 ] || app=$(realpath "$1")
    work=$(mktemp -d)
    chmod 755 "$work"
    VK_CLEANUP+=("rm -rf '$work'")
}

# The opening of a test of the command line: as scripts and remote shells run it, with no display.
vk_command_line_test()
{
    vk_open_test "$@"
    unset DISPLAY
}

# The opening of a test of the window: on the display scripts/test starts (skipped, 77, without
# one), with a window manager on it.
#   --screen WxHxD       on an Xvfb of the test's own of that size instead (skipped without Xvfb)
#   --display-optional   without a display the test goes on, DISPLAY unset, and leaves its window's
#                        part out
vk_window_test()
{
    case "${1:-}" in
        --screen)
            command -v Xvfb >/dev/null || { echo "SKIP: needs Xvfb"; exit 77; }
            local folder
            folder=$(mktemp -d)
            VK_CLEANUP+=("rm -rf '$folder'" "vk_display_stop")
            vk_display_start "$folder" "$2" || vk_fail "Xvfb did not start"
            shift 2
            ;;
        --display-optional)
            shift
            vk_has_display || unset DISPLAY
            ;;
        *)
            vk_require_display
            ;;
    esac
    vk_open_test "$@"
    [ -z "${DISPLAY:-}" ] || vk_start_window_manager
}

# A fresh home folder in the work folder, as home and as VK_HOME (for vk_start_app), holding the
# maker's settings folder as another of its installers leaves it. settings, record and log name the
# maker's settings file and the program's record of installed copies and its log there.
#   --new-user      no settings folder: a home none of the maker's installers has been in
#   --folders       the formats' install folders (~/.vst3, ~/.clap, ~/.lv2) made, empty
#   --old FORMATS   an older release of each format named (vst3,clap,lv2) in its folder, each with
#                   a file the new one lacks; their digests in VK_OLD_DIGEST (vk_old_or_new)
#   --user          the ordinary user's (as_user), and open to others
vk_make_home()
{
    local settings_folder=yes folders= old= user= f bundle
    while [ $# -gt 0 ]; do
        case $1 in
            --new-user) settings_folder= ;;
            --folders) folders=yes ;;
            --old) old=${2//,/ }; shift ;;
            --user) user=yes ;;
            *) vk_fail "vk_make_home: no option $1" ;;
        esac
        shift
    done
    home=$(mktemp -d -p "$work")
    VK_HOME=$home
    settings="$home/Music/Vornak/PluginManagerSettings.txt"
    record="$home/.local/state/vk_installer/$product.json"
    log="$home/.local/state/vk_installer/$product.log"
    [ -z "$settings_folder" ] || mkdir -p "$home/Music/Vornak"
    [ -z "$folders" ] || mkdir -p "$home/.vst3" "$home/.clap" "$home/.lv2"
    VK_OLD_DIGEST=()
    for f in $old; do
        [ -n "${VK_ARCHIVES:-}" ] || vk_fail "vk_make_home --old: vk_use_archives first"
        unzip -q "$VK_ARCHIVES/$f.zip" -d "$home/.$f" || vk_fail "cannot lay out the older $f bundle"
        bundle="$home/.$f/$product.$f"
        case $f in
            vst3) echo old >"$bundle/Contents/from-the-old-release" ;;
            clap) echo old >>"$bundle" ;;
            lv2) echo old >"$bundle/from-the-old-release" ;;
        esac
        VK_OLD_DIGEST[$f]=$(vk_tree_digest "$bundle")
    done
    if [ -n "$user" ]; then
        chmod 755 "$home"
        [ ${#as_user[@]} -eq 0 ] || chown -R 65534:65534 "$home"
    fi
}
declare -A VK_OLD_DIGEST=() VK_NEW_DIGEST=()

# What a bundle (a folder or a file) at $1 is: every path with its kind, its mode and, for a link,
# its target; then every file's digest. Paths start at the bundle's own name, so that bundles in
# different folders compare.
vk_tree_listing()
{
    (cd "$(dirname "$1")" && find "$(basename "$1")" -printf '%p %y %m %l\n' | sort \
        && find "$(basename "$1")" -type f -exec md5sum {} + | sort)
}

vk_tree_digest()
{
    if [ ! -e "$1" ] && [ ! -L "$1" ]; then
        echo missing
        return
    fi
    vk_tree_listing "$1" | md5sum | cut -d' ' -f1
}

# The archives in folder $1 as what installed bundles are compared with: unpacked into reference
# ($work/reference/<format>), as the archive's modes read under the usual umask, and digested.
vk_use_archives()
{
    local f
    VK_ARCHIVES=$1
    reference="$work/reference"
    for f in vst3 clap lv2; do
        [ -s "$VK_ARCHIVES/$f.zip" ] || continue # an archive of no bytes: a format not shipped
        mkdir -p "$reference/$f" && (umask 022 && unzip -q "$VK_ARCHIVES/$f.zip" -d "$reference/$f") \
            || vk_fail "cannot unpack $f.zip"
        VK_NEW_DIGEST[$f]=$(vk_tree_digest "$reference/$f/$product.$f")
    done
}

# absent, whole or broken: the bundle of format $2 in folder $1, against its archive
# (vk_use_archives) path for path, kind, mode, link target and byte.
vk_bundle_state()
{
    local bundle="$1/$product.$2"
    [ -n "${VK_NEW_DIGEST[$2]:-}" ] || vk_fail "vk_bundle_state: vk_use_archives first"
    if [ ! -e "$bundle" ] && [ ! -L "$bundle" ]; then
        echo absent
    elif [ "$(vk_tree_digest "$bundle")" = "${VK_NEW_DIGEST[$2]}" ]; then
        echo whole
    else
        echo broken
    fi
}

vk_whole() { [ "$(vk_bundle_state "$1" "$2")" = whole ]; }

# Fails, saying where it differs from its archive, unless the bundle of format $2 in folder $1 is
# whole.
vk_expect_whole()
{
    vk_whole "$1" "$2" && return
    vk_fail "$product.$2 in $1 is not as its archive holds it: $(diff \
        <(vk_tree_listing "$reference/$2/$product.$2") <(vk_tree_listing "$1/$product.$2" 2>&1))"
}

# old, new or neither: the bundle of format $1 in $home, against the older release vk_make_home
# --old laid there and its archive.
vk_old_or_new()
{
    local digest
    digest=$(vk_tree_digest "$home/.$1/$product.$1")
    if [ "$digest" = "${VK_OLD_DIGEST[$1]:-}" ]; then
        echo old
    elif [ "$digest" = "${VK_NEW_DIGEST[$1]}" ]; then
        echo new
    else
        echo neither
    fi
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
# (VK_HOME, made as a new user's unless set) and waits for its window.
vk_start_app()
{
    [ -n "${VK_HOME:-}" ] || vk_make_home --new-user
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

#==============================================================================
# Short names, as the tests call them on nearly every line. A test with another way to run the
# program defines its own run after sourcing this file.

# The ordinary user the program runs as where the tests run as root, as CI does.
as_user=()
[ "$(id -u)" != 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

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

# Runs the playbook at $playbook against this machine (connection local) with $work/vars.json and
# the arguments after the run's name, none of the machine's own Ansible settings; its output in
# $work/play-<run>.log, its recap line in recap.
vk_ansible_play()
{
    local run=$1
    shift
    [ -f "$work/hosts" ] || printf 'localhost ansible_connection=local ansible_python_interpreter=%s\n' "$(command -v python3)" >"$work/hosts"
    [ -f "$work/ansible.cfg" ] || : >"$work/ansible.cfg"
    ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" ANSIBLE_NOCOLOR=1 \
        ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i "$work/hosts" -c local "$playbook" -e "@$work/vars.json" "$@" >"$work/play-$run.log" 2>&1 ||
        vk_fail "run $run: $(cat "$work/play-$run.log")"
    recap=$(grep -E '^localhost +:' "$work/play-$run.log" | tr -s ' ')
}
