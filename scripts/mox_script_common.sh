# What the scripts that write a file share: their usage text, their failure
# message and the check of where they write. Sourced from beside them (in
# scripts/ and where they are installed), never run.

# The header comment from its usage line to the first blank comment line.
usage() {
    awk '/^# usage:/ { p = 1 } p && (!/^#/ || /^#$/) { exit } p { sub(/^# ?/, ""); print }' "$0" >&2
    exit 2
}

die() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# Said before the work, not as an error of GMT's or of mv at its end.
check_destination() {
    local dir
    dir=$(dirname -- "$1")
    [ -e "$dir" ] || die "cannot write $1: there is no directory $dir"
    [ -d "$dir" ] || die "cannot write $1: $dir is not a directory"
    [ -w "$dir" ] || die "cannot write $1: the directory $dir is not writable"
    [ ! -d "$1" ] || die "cannot write $1: it is a directory"
}
