# shellcheck shell=bash
# A fresh minimal Debian root, made once with debootstrap and kept untouched, for runs that must
# see what a new machine has and nothing more. Sourced, not run.
#
#   debian_mirror SUITE              the archive this machine already installs SUITE from
#   cached_root CACHE SUITE MIRROR   makes CACHE/root once; returns holding a lock on
#                                    descriptor 9, so copy the root and then run `flock -u 9`

# From the machine's own apt sources, so that nothing new is reached.
debian_mirror() {
    local suite=$1 file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        # deb [options] URI SUITE COMPONENT...
        awk -v suite="$suite" '
            $1 == "deb" { n = 2; if ($2 ~ /^\[/) { while ($n !~ /\]$/) n++; n++ }
                          if ($(n + 1) == suite) { print $n; exit } }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas of "Field: value" lines, blank-line separated; comments start with #.
        awk -v suite="$suite" '
            BEGIN { RS = ""; FS = "\n" }
            { types = uris = suites = ""; enabled = "yes"
              for (i = 1; i <= NF; i++) {
                  if ($i ~ /^#/) continue
                  split($i, kv, /: */)
                  key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2); sub(/^ +/, "", value)
                  if (key == "types") types = value; else if (key == "uris") uris = value
                  else if (key == "suites") suites = value; else if (key == "enabled") enabled = value
              }
              if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
                  split(uris, u, / +/); print u[1]; exit
              } }' "$file"
    done
}

# A half-made root is never taken for a finished one: it is built beside the cache and renamed
# into place at the end. The lock keeps two runs from building it at once, and from copying it
# while another run replaces it.
cached_root() {
    local cache=$1 suite=$2 mirror=$3 stamp fresh
    stamp="debootstrap --variant=minbase $suite $mirror"
    mkdir -p "$cache/archives/partial" || { echo "cannot make $cache" >&2; return 1; }
    exec 9>"$cache/lock"
    flock 9 || { echo "cannot lock $cache/lock" >&2; return 1; }
    if [ -f "$cache/root.stamp" ] && [ "$(cat "$cache/root.stamp")" = "$stamp" ]; then
        return 0
    fi
    echo "making a fresh Debian $suite root in $cache (once; later runs reuse it)"
    rm -rf --one-file-system "$cache/root" "$cache/root.stamp" "$cache"/new.*
    fresh=$(mktemp -d "$cache/new.XXXXXX") || { echo "cannot make a folder in $cache" >&2; return 1; }
    if ! debootstrap --variant=minbase --cache-dir="$cache/archives" "$suite" "$fresh" "$mirror" \
        >"$cache/debootstrap.log" 2>&1; then
        tail -n 20 "$cache/debootstrap.log" >&2
        rm -rf --one-file-system "$fresh"
        echo "debootstrap failed; its log is $cache/debootstrap.log" >&2
        return 1
    fi
    if ! mv "$fresh" "$cache/root" || ! echo "$stamp" >"$cache/root.stamp"; then
        echo "cannot keep the root in $cache" >&2
        return 1
    fi
}
