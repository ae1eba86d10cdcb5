# shellcheck shell=bash
# A private X display with a window manager, for driving the real program. Sourced, not run.
#
#   xsession_start 1280x1024 [N]  starts Xvfb (on display :N when given) and openbox, exports
#                               DISPLAY
#   xsession_track PID          stops PID too when the session ends
#   xsession_stop               stops everything started or tracked, newest first
#   wait_until SECONDS CMD...   runs CMD every 50 ms until it succeeds; fails after SECONDS
#   window_of PID TITLE         prints the id of PID's visible window titled exactly TITLE
#
# Every process is stopped by its own pid. Safe under set -e. Other people run displays of their own on the
# same machine, so unless told one the display number is left to Xvfb, which picks one nobody
# holds.

xsession_pids=()
xsession_dir=

wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

xsession_track() {
    xsession_pids+=("$1")
}

xsession_start() {
    local size=$1 number=()
    [ -z "${2:-}" ] || number=(":$2")
    xsession_dir=$(mktemp -d)
    Xvfb "${number[@]}" -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp \
        3>"$xsession_dir/display" >"$xsession_dir/xvfb.log" 2>&1 &
    local xvfb=$!
    xsession_track "$xvfb"
    # Xvfb writes the number once it listens, a newline ending it; given a number somebody
    # holds, it ends without writing.
    if ! wait_until 10 xsession_listening "$xvfb" || [ ! -s "$xsession_dir/display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$xsession_dir/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(head -n 1 "$xsession_dir/display")"
    export DISPLAY
    wait_until 10 xdpyinfo || { echo "display $DISPLAY does not answer" >&2; return 1; }

    openbox --sm-disable >"$xsession_dir/openbox.log" 2>&1 &
    xsession_track $!
    # wmctrl -m answers only once a window manager has announced itself on the root window.
    wait_until 10 wmctrl -m || { echo "openbox did not start" >&2; return 1; }
}

# The window manager tools match names
# without regard to case, and the program's main window and error box differ only in case.
window_of() {
    local pid=$1 title=$2 id
    for id in $(xdotool search --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null); do
        if [ "$(xdotool getwindowname "$id")" = "$title" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

xsession_listening() {
    grep -q . "$xsession_dir/display" || ! kill -0 "$1" 2>/dev/null
}

xsession_stop() {
    local i pid
    for ((i = ${#xsession_pids[@]} - 1; i >= 0; i--)); do
        pid=${xsession_pids[i]}
        kill "$pid" 2>/dev/null || continue
        # Give it a second to go quietly, then make sure.
        wait_until 1 not_running "$pid" || kill -9 "$pid" 2>/dev/null || true
        # Its status is of no interest here, and under set -e a non-zero one would end the
        # caller's exit trap before the rest is stopped.
        wait "$pid" 2>/dev/null || true
    done
    xsession_pids=()
    if [ -n "$xsession_dir" ]; then
        rm -rf "$xsession_dir"
    fi
    xsession_dir=
}

not_running() {
    ! kill -0 "$1" 2>/dev/null
}
