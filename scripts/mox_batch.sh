#!/usr/bin/env bash
# mox_batch.sh - many mox scenarios side by side with GNU parallel: one
# travel-time grid per epicentre of a catalogue, and optionally the arrival
# times at a list of stations for each.
#
# usage: mox_batch.sh [-j JOBS] [-o OUTDIR] [-s STATIONS] [-n N] CATALOGUE BATHY [MOX_OPTION ...]
#   CATALOGUE   one scenario per line: ID LON LAT [ORIGIN_TIME]; blank lines
#               and lines starting with '#' are skipped
#                 ID           names the outputs: letters, digits, '.', '_'
#                              and '-', not starting with '.' or '-'
#                 LON LAT      the epicentre as mox -E takes it (decimal or
#                              d:m[:s], with an optional W or S)
#                 ORIGIN_TIME  as mox -O takes it: mm/dd/yyyy/hh/mi[/ss]
#   BATHY       the bathymetry grid, as mox takes it (a .b or .i2 file, or a
#               name looked up in $MOX_DIR)
#   MOX_OPTION  further options for every run, e.g. -I -S5/-100 -R120/300/-60/65
#               (-E, -e, -O and -T are set by the batch)
#   -j JOBS     runs at once [one per processor]; with more than one at once
#               each mox gets -x1 (one core), unless a MOX_OPTION is an -x
#   -o OUTDIR   directory of the outputs [.]: ID.b (ID.i2 with -I), ID.log
#               with mox's messages, ID.txt with the arrival times (-s), and
#               joblog.txt, GNU parallel's record of every run
#   -s STATIONS after each run, mox_pick -D at these stations into ID.txt
#   -n N        run only the N-th scenario of the catalogue, without GNU
#               parallel (the Slurm script mox_slurm.sh runs one per task)
# Exit code: 0 when every run succeeded, 1 when any failed (their IDs are
# listed), 2 for a bad command line or catalogue, before anything runs.
# Needs mox and mox_pick on PATH, and GNU parallel unless -n is given
# (Debian: apt-get install parallel).
set -euo pipefail

usage() {
    # The header comment from its usage line to the first blank comment line.
    awk '/^# usage:/ { p = 1 } p && (!/^#/ || /^#$/) { exit } p { sub(/^# ?/, ""); print }' "$0" >&2
    exit 2
}
die() {
    echo "mox_batch.sh: $*" >&2
    exit 2
}

# One scenario. The settings come from the environment, so that GNU parallel
# hands over nothing but the catalogue's fields, each quoted by parallel.
run_one() {
    local id=$1 lon=$2 lat=$3 time=${4:-} ext=b pick_short=()
    local -a extra=()
    [ -z "$MOX_BATCH_EXTRA" ] || mapfile -t extra <<<"$MOX_BATCH_EXTRA"
    for o in "${extra[@]}"; do case $o in -I*) ext=i2 pick_short=(-I) ;; esac; done
    local grid="$MOX_BATCH_OUTDIR/$id.$ext" log="$MOX_BATCH_OUTDIR/$id.log"
    local -a args=("$MOX_BATCH_BATHY" "-E$lon/$lat" "-T$grid")
    [ -z "$time" ] || args+=("-O$time")
    if ! mox "${args[@]}" "${extra[@]}" 2>"$log"; then
        echo "mox_batch.sh: $id: mox failed, see $log" >&2
        return 1
    fi
    if [ -n "$MOX_BATCH_STATIONS" ]; then
        mox_pick "$MOX_BATCH_STATIONS" "-G$grid" -D "${pick_short[@]}" >"$MOX_BATCH_OUTDIR/$id.txt" 2>>"$log" || {
            echo "mox_batch.sh: $id: mox_pick failed, see $log" >&2
            return 1
        }
    fi
}

if [ "${1:-}" = --one ]; then
    shift
    run_one "$@"
    exit
fi

jobs= outdir=. stations= only=
while getopts ':j:o:s:n:' opt; do
    case $opt in
        j) jobs=$OPTARG ;;
        o) outdir=$OPTARG ;;
        s) stations=$OPTARG ;;
        n) only=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
catalogue=$1 bathy=$2
shift 2
extra=("$@")

[ -r "$catalogue" ] || die "cannot read $catalogue"
# mox takes any argument that begins with '-' for an option.
case $bathy in -*) die "a bathymetry name may not begin with '-': write ./$bathy" ;; esac
for o in "${extra[@]}"; do
    case $o in
        -E* | -e* | -O* | -T*) die "$o: the batch sets -E, -O and -T itself" ;;
        -*) [[ $o != *$'\n'* ]] || die "an option may not hold a line end" ;;
        *) die "$o is not an option: mox takes one input, the bathymetry" ;;
    esac
done
[ -z "$jobs" ] || [[ $jobs =~ ^[0-9]+%?$ ]] || die "-j takes a number of runs, not $jobs"
[ -z "$only" ] || [[ $only =~ ^[1-9][0-9]*$ ]] || die "-n takes a scenario number from 1, not $only"
if [ -n "$stations" ]; then
    [ -r "$stations" ] || die "cannot read $stations"
    case $stations in /*) ;; *) stations=$PWD/$stations ;; esac
fi
mkdir -p -- "$outdir"
outdir=$(cd -- "$outdir" && pwd)
command -v mox >/dev/null 2>&1 || die "mox is not on PATH"
[ -z "$stations" ] || command -v mox_pick >/dev/null 2>&1 || die "mox_pick is not on PATH"

# The catalogue, checked whole before the first run: fields that mox reads and
# IDs that become file names in OUTDIR (no '/', no leading '.' or '-').
table=$(mktemp)
trap 'rm -f "$table"' EXIT
coord='^[-+]?[0-9]+(\.[0-9]*)?(:[0-9]+(\.[0-9]*)?){0,2}[WwEeNnSs]?$'
otime='^[0-9]{1,2}/[0-9]{1,2}/[0-9]{1,4}/[0-9]{1,2}/[0-9]{1,2}(/[0-9]+(\.[0-9]*)?)?$'
line_no=0 count=0
declare -A seen=()
while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    line=${line%$'\r'}  # a Windows line end is no part of the last field
    read -r id lon lat time rest <<<"$line" || true
    [ -n "${id:-}" ] && [[ $id != \#* ]] || continue
    where="$catalogue line $line_no"
    [[ $id =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]] || die "$where: ID '$id' is not a plain file name"
    [ -z "${seen[$id]:-}" ] || die "$where: ID '$id' also on line ${seen[$id]}"
    seen[$id]=$line_no
    [[ ${lon:-} =~ $coord && ${lat:-} =~ $coord ]] || die "$where: LON LAT '${lon:-} ${lat:-}' are not coordinates"
    [ -z "${time:-}" ] || [[ $time =~ $otime ]] || die "$where: '$time' is not an origin time mm/dd/yyyy/hh/mi[/ss]"
    [ -z "${rest:-}" ] || die "$where: more than four fields"
    printf '%s\t%s\t%s\t%s\n' "$id" "$lon" "$lat" "${time:-}" >>"$table"
    count=$((count + 1))
done <"$catalogue"
[ "$count" -gt 0 ] || die "no scenario in $catalogue"

export MOX_BATCH_BATHY=$bathy MOX_BATCH_OUTDIR=$outdir MOX_BATCH_STATIONS=$stations
MOX_BATCH_EXTRA=$(printf '%s\n' "${extra[@]}")
export MOX_BATCH_EXTRA

if [ -n "$only" ]; then
    [ "$only" -le "$count" ] || die "-n $only: the catalogue holds $count scenarios"
    IFS=$'\t' read -r id lon lat time < <(sed -n "${only}p" "$table")
    run_one "$id" "$lon" "$lat" "$time" || exit 1
    exit 0
fi

command -v parallel >/dev/null 2>&1 || die "GNU parallel is not installed (Debian: apt-get install parallel)"

# Whether GNU parallel runs more than one scenario at a time: -j JOBS runs
# JOBS (0: as many as it can), -j N% that share of the CPU threads rounded up,
# and no -j one per thread. Compared as text, so that no number overflows.
runs_side_by_side() {
    [ "$count" -gt 1 ] || return 1
    local n=${jobs%\%}
    n=${n#"${n%%[!0]*}"}  # without leading zeros, empty for 0
    case $jobs in
        '') [ "$(parallel --will-cite --number-of-threads)" -gt 1 ] ;;
        *%) [ ${#n} -gt 9 ] || [ $(($(parallel --will-cite --number-of-threads) * ${n:-0})) -gt 100 ] ;;
        *) [ "${n:-0}" != 1 ] ;;
    esac
}
# mox takes a second core where the machine has two; runs side by side share
# the cores already, so each gets one, unless the options choose.
threads_chosen=
for o in "${extra[@]}"; do case $o in -x*) threads_chosen=1 ;; esac; done
if [ -z "$threads_chosen" ] && runs_side_by_side; then
    extra+=(-x1)
    MOX_BATCH_EXTRA=$(printf '%s\n' "${extra[@]}")
fi

self=$(cd -- "$(dirname -- "$0")" && pwd)/$(basename -- "$0")
# parallel quotes the catalogue's fields ({1}..{4}); the command template is
# fixed but for this script's own path, quoted here.
status=0
parallel --will-cite ${jobs:+-j "$jobs"} --colsep '\t' --joblog "$outdir/joblog.txt" \
    bash "$(printf '%q' "$self")" --one {1} {2} {3} {4} :::: "$table" || status=$?
if [ "$status" -ne 0 ]; then
    failed=$(awk -F'\t' 'NR > 1 && $7 != 0 { print $NF }' "$outdir/joblog.txt" | awk '{ print $(NF - 3) }' | sort | tr '\n' ' ')
    echo "mox_batch.sh: $status of $count runs failed: ${failed% }" >&2
    exit 1
fi
echo "mox_batch.sh: $count runs, outputs in $outdir" >&2
