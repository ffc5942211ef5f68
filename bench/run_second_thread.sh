#!/usr/bin/env bash
# Whether the second thread ever costs the front: mox with its default (two
# threads where two cores may be used) against -x1 on the 4' synthetic
# Pacific, or on the grids given (each with its epicentre), as the median of
# PAIRS alternating pairs, on an idle machine and with the other core loaded
# by a busy loop. Figures in docs/performance.md.
#
#   bench/run_second_thread.sh [PAIRS [GRID EPICENTRE]...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mox="$root/build/mox/mox"
(cd "$root" && cmake --preset release && cmake --build build -j2 --target mox) >/dev/null
pairs=${1:-7}
[ $# -gt 0 ] && shift
grids=("$@")
[ ${#grids[@]} = 0 ] && grids=("$root/../shared/data/synth/synth_pacific_4m.i2" 168/35)
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -z "${busy:-}" ] || kill "$busy" 2>/dev/null' EXIT

seconds() {  # mox options...
    local a b
    a=$(date +%s.%N)
    "$mox" "$bathy" -E"$epicentre" -T"$out/tt.b" "$@" >/dev/null 2>&1
    b=$(date +%s.%N)
    echo "$b - $a" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((g = 0; g < ${#grids[@]}; g += 2)); do
    bathy=${grids[g]} epicentre=${grids[g + 1]}
    [ -s "$bathy" ] || { echo "run_second_thread.sh: $bathy is missing" >&2; exit 1; }
    echo "$(basename "$bathy"), epicentre $epicentre:"
    for machine in idle loaded; do
        busy=
        if [ $machine = loaded ]; then
            (while :; do :; done) &
            busy=$!
        fi
        : >"$out/one" && : >"$out/two"
        for _ in $(seq "$pairs"); do
            seconds -x1 >>"$out/one"
            seconds >>"$out/two"
        done
        [ -z "$busy" ] || { kill "$busy"; wait "$busy" 2>/dev/null || true; busy=; }
        one=$(median <"$out/one") two=$(median <"$out/two")
        printf '%-7s -x1 %.2f s, default %.2f s, default / -x1 %.2f (%d pairs)\n' "$machine" "$one" "$two" \
            "$(echo "$two / $one" | bc -l)" "$pairs"
    done
done
