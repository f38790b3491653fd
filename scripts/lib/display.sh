# An X display of our own and a window manager on it, for the tests and the bench. Sourced, not run.
#
#   vk_display_start <folder> [screen]   starts Xvfb on a display number nobody uses (default
#                                        screen 1280x1024x24), waits until it takes connections and
#                                        exports DISPLAY; its log is <folder>/xvfb.log
#   vk_display_start_window_manager <log>
#                                        starts openbox on DISPLAY unless a window manager runs
#                                        there already, and waits until it announces itself
#   vk_display_stop                      ends what the two above started, the last started first
#
# Each start returns non-zero when what it started did not come up (after VK_DISPLAY_WAIT_SECONDS,
# default 60; at once if Xvfb ends); the caller says so in its own way. Another Xvfb on the machine
# (another checkout's tests, a desktop) is never assumed or touched.

VK_DISPLAY_PIDS=()

vk_display_start()
{
    local folder=$1 screen=${2:-1280x1024x24} deadline=$((SECONDS + ${VK_DISPLAY_WAIT_SECONDS:-60})) pid
    # -displayfd: Xvfb picks a free display number and writes it once it accepts connections.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
    pid=$!
    VK_DISPLAY_PIDS+=("$pid")
    until [ -s "$folder/display" ]; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "Xvfb did not start:"
            cat "$folder/xvfb.log"
            return 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$folder/display")"
}

# grep reads all of xprop's output: with -q, xprop could die of SIGPIPE and fail a pipefail shell.
vk_display_has_window_manager()
{
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null
}

# A desktop has a window manager; the framework's windows expect the atoms it announces.
vk_display_start_window_manager()
{
    local log=$1 deadline=$((SECONDS + ${VK_DISPLAY_WAIT_SECONDS:-60})) pid tries=0
    # Only one window manager may own a display: one that runs already is used.
    vk_display_has_window_manager && return
    # Once in a long CI run openbox ended at start without a word we kept: it is started again
    # (three times at most) and what it said is shown if it never comes up.
    while :; do
        openbox --sm-disable >>"$log" 2>&1 &
        pid=$!
        VK_DISPLAY_PIDS+=("$pid")
        tries=$((tries + 1))
        until vk_display_has_window_manager; do
            if [ "$SECONDS" -ge "$deadline" ]; then
                [ "$log" = /dev/null ] || cat "$log"
                return 1
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        vk_display_has_window_manager && return
        wait "$pid" 2>/dev/null
        echo "openbox ended with status $? before it announced itself (start $tries)" >>"$log"
        if [ "$tries" -ge 3 ]; then
            [ "$log" = /dev/null ] || cat "$log"
            return 1
        fi
    done
}

vk_display_stop()
{
    local i
    for ((i = ${#VK_DISPLAY_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${VK_DISPLAY_PIDS[$i]}" 2>/dev/null || true
    done
    VK_DISPLAY_PIDS=()
}
