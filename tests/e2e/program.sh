# shellcheck shell=bash
# The program under test, started and watched alike on X (tests/e2e/run) and on Wayland
# (tests/e2e/wayland). Sourced, not run, after xsession.sh (wait_until, not_running,
# xsession_track), by a script that sets binary to the program. Windows are found by
# window_of PID TITLE: xsession.sh's on X, the caller's own elsewhere.
#
#   start_program FOLDER [ARG...]   runs the program there in the background with the ARGs and
#                                   the settings in program_env (NAME=VALUE, -u NAME); sets
#                                   program_pid
#   finish_program PID SECONDS      waits for PID to end; sets program_status (none if it did
#                                   not, and then stops it, so that its windows cannot get in
#                                   the way of the next checks)
#   wait_window PID TITLE           sets window to its id, or to nothing after 10 s or once PID
#                                   ended without one; then gone says how it ended
#   number TEXT                     whether TEXT is a whole number
#   within_one GOT AT SCALE BASE EDGE
#                                   whether GOT is within a pixel of the edge BASE + EDGE drawn
#                                   at scale 1, scaled about AT

# Settings (NAME=VALUE) for the next programs started, such as a scale factor.
program_env=()

# shellcheck disable=SC2154 # binary is the caller's
start_program() {
    local folder=$1
    shift
    (cd "$folder" && exec env "${program_env[@]}" "$binary" "$@" </dev/null >"$folder/stdout" \
        2>"$folder/stderr") &
    program_pid=$!
    xsession_track "$program_pid"
}

# shellcheck disable=SC2034 # program_status is for the caller
finish_program() {
    program_status=none
    if wait_until "$2" not_running "$1"; then
        wait "$1"
        program_status=$?
    else
        kill -9 "$1" 2>/dev/null
        wait "$1" 2>/dev/null
    fi
}

window_or_gone() {
    window_of "$1" "$2" || not_running "$1"
}

# shellcheck disable=SC2034 # window and gone are for the caller
wait_window() {
    window=
    gone=
    wait_until 10 window_or_gone "$1" "$2" && window=$(window_of "$1" "$2")
    if [ -z "$window" ]; then
        gone="still running"
        if not_running "$1"; then
            wait "$1"
            gone="ended with status $?"
        fi
    fi
}

number() {
    [[ $1 =~ ^[0-9]+$ ]]
}

# An edge drawn at a scaled place may land one pixel either way.
within_one() {
    awk -v got="$1" -v at="$2" -v scale="$3" -v base="$4" -v edge="$5" 'BEGIN {
        want = at + (base + edge - at) * scale - edge
        exit !(got - want <= 1 && want - got <= 1) }'
}
