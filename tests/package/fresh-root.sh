# shellcheck shell=bash
# Fresh minimal Debian roots, one per release, each made once with debootstrap and kept untouched,
# for runs that must see what a new machine has and nothing more. Sourced, not run.
#
#   release_suite RELEASE            bookworm for 12, trixie for 13 (a suite name passes as is)
#   machine_release                  this machine's Debian release: 12, 13, or nothing
#   debian_mirror SUITE              the archive this machine installs SUITE, or else Debian, from
#   cached_root CACHE SUITE MIRROR   makes CACHE/SUITE/root once; returns holding a lock on
#                                    descriptor 9, so copy the root and then run `flock -u 9`
#
# The downloads debootstrap and apt make are kept in CACHE/SUITE/archives beside the root.

release_suite() {
    case $1 in
        12 | bookworm) echo bookworm ;;
        13 | trixie) echo trixie ;;
        *) return 1 ;;
    esac
}

machine_release() {
    local id=
    # VERSION_ID is "12" or "13" on a release; testing has none, and is taken for nothing.
    [ -r /etc/os-release ] && id=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")
    case $id in 12 | 13) echo "$id" ;; esac
}

# The machine's own apt sources, so that nothing new is reached: the entry for SUITE if there is
# one, else the first entry of Debian's main archive (one archive serves every release).
debian_mirror() {
    local suite=$1 file
    {
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$file" ] || continue
            # deb [options] URI SUITE COMPONENT...
            awk '$1 == "deb" { n = 2; if ($2 ~ /^\[/) { while ($n !~ /\]$/) n++; n++ }
                               print $(n + 1), $n }' "$file"
        done
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            # Stanzas of "Field: value" lines, blank-line separated; comments start with #.
            awk '
                BEGIN { RS = ""; FS = "\n" }
                { types = uris = suites = ""; enabled = "yes"
                  for (i = 1; i <= NF; i++) {
                      if ($i ~ /^#/) continue
                      split($i, kv, /: */)
                      key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2); sub(/^ +/, "", value)
                      if (key == "types") types = value; else if (key == "uris") uris = value
                      else if (key == "suites") suites = value; else if (key == "enabled") enabled = value
                  }
                  if (enabled != "no" && (" " types " ") ~ / deb /) {
                      split(uris, u, / +/); n = split(suites, s, / +/)
                      for (j = 1; j <= n; j++) print s[j], u[1]
                  } }' "$file"
        done
    } | awk -v suite="$suite" '
        $1 == suite && !exact { exact = $2 }
        $1 ~ /^(bookworm|trixie|forky|sid|stable|testing|unstable)$/ && !any { any = $2 }
        END { if (exact) print exact; else if (any) print any }'
}

# A half-made root is never taken for a finished one: it is built beside the cache and renamed
# into place at the end. The lock keeps two runs from building it at once, and from copying it
# while another run replaces it.
cached_root() {
    local cache=$1/$2 suite=$2 mirror=$3 stamp fresh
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
    # mktemp makes it 700; as the root's / that would keep apt's sandbox user out of its downloads.
    chmod 755 "$fresh"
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
