# shellcheck shell=bash
# Root rights for the steps that need them (apt, chroot, mounts), as root or as a user with sudo
# rights. Sourced, not run.
#
#   root_ready NAME WHY   succeeds when this shell is root, or when sudo runs commands without
#                         asking: for a user who needs no password (as cloud images set users
#                         up), or whose password sudo still remembers. Else, on a terminal that
#                         this shell has in the foreground, sudo asks for the password once.
#                         Else it fails, saying in one line on standard error what NAME needs
#                         root for (WHY) and what to do.
#
# After it succeeded, `sudo -n` runs what needs root without ever waiting on a question: under
# timeout, or with no terminal, sudo could only wait for an answer that never comes.

root_ready() {
    local name=$1 why=$2
    [ "$(id -u)" -ne 0 ] || return 0
    if ! command -v sudo >/dev/null; then
        echo "$name: needs root ($why), and there is no sudo; run it as root" >&2
        return 1
    fi
    sudo -n true 2>/dev/null && return 0
    if root_can_ask; then
        echo "$name: needs root ($why)" >&2
        sudo -v && return 0
    fi
    echo "$name: needs root ($why); sudo wants a password, and there is no terminal here to ask" \
        "for it on: run 'sudo -v' first, or run it as root" >&2
    return 1
}

# Whether standard input is a terminal and this shell's process group is the one in front on it,
# so that sudo's question reaches the user and the answer comes back instead of stopping the
# shell (as it would in a background group, where timeout puts what it runs).
root_can_ask() {
    local stat
    [ -t 0 ] || return 1
    read -r stat </proc/"$BASHPID"/stat || return 1
    # After the name in parentheses: state, parent, process group, session, terminal, the
    # terminal's foreground group.
    # shellcheck disable=SC2086 # split into its fields
    set -- ${stat##*) }
    [ "$3" = "$6" ]
}
