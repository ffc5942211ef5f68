#!/usr/bin/env bash
# Speed and memory of mox on synthetic bathymetry of about 1, 10 and 100
# million nodes and on a global grid reaching both poles; the 10-million grid
# also with coast-tight links (-C), and with reefs one node wide (make_bathy
# -T) without and with -C, where -C blocks links; with --full also on a
# global 1-arc-minute grid (233 million nodes, 2-byte input, about 1.4 GB of
# files). The reference solver (node queue) runs on the grids marked "ref",
# with the same options, and its output is compared byte for byte with that
# of mox.
#
#   bench/run_bench.sh [--full]
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the generated grids between
# runs; MOX_BENCH_RUNS (default 3) is how many times mox runs per grid, the
# smallest time counting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
runs="${MOX_BENCH_RUNS:-3}"
full=0
[ "${1:-}" = "--full" ] && full=1

# The bench presets (CMakePresets.json): release programs in build-bench,
# no tests. cmake --build finds its presets in the current directory only.
(cd "$root" && cmake --preset bench && cmake --build --preset bench) >/dev/null
mox="$build/mox/mox"
mkdir -p "$work"

# name bathymetry make_bathy-options region increment input-suffix epicentre
# reference mox-options ("-" for no options; rows of one bathymetry name
# share its file)
grids=(
  "1M        1M      -   120/240/-40/40  0.1                   b   160/20   ref  -"
  "10M       10M     -   120/240/-40/40  0.03125               b   160/20   ref  -"
  "10M-C     10M     -   120/240/-40/40  0.03125               b   160/20   ref  -C"
  "10M-T     10M-T   -T  120/240/-40/40  0.03125               b   160/20   -    -"
  "10M-T-C   10M-T   -T  120/240/-40/40  0.03125               b   160/20   ref  -C"
  "100M      100M    -   120/240/-40/40  0.01                  b   160/20   -    -"
  "global    global  -   0/360/-90/90    0.1                   b   160/20   ref  -"
)
[ $full = 1 ] && grids+=("global1m global1m - 0/360/-90/90 0.016666666666666666 i2 160/20 - -")

seconds_of() { # command...: prints "seconds peak_kb" of one run
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"
  cat "$work/time.txt"
}

printf "%-9s %11s %11s %8s %12s %14s %9s %10s %9s %7s %9s\n" grid nodes ocean seconds "ocean/s" "relax/s" "peak MB" "B/padded" "ref s" ratio identical
for g in "${grids[@]}"; do
  read -r name data make region inc suffix epi ref options <<<"$g"
  opts=(); [ "$options" != - ] && read -ra opts <<<"$options"
  bathy="$work/bathy_$data.$suffix"
  if [ ! -s "$bathy" ]; then
    flags=(); [ "$make" != - ] && read -ra flags <<<"$make"
    [ "$suffix" = i2 ] && flags+=(-S)
    "$build/bench/make_bathy" -R"$region" -I"$inc" "${flags[@]}" "$bathy"
  fi
  out="$work/tt_$name.b"
  best=""; peak=0
  for _ in $(seq "$runs"); do
    read -r s kb < <(seconds_of "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$out")
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  read -r nx ny padded ocean < <("$build/bench/mox_bench" nodes "$out")
  "$build/bench/mox_bench" run fast "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/tt_${name}_count.b" 2>"$work/stderr.txt" >/dev/null
  relax=$(awk '/^relaxations/ {print $2}' "$work/stderr.txt")
  ref_s="-"; ratio="-"; same="-"
  if [ "$ref" = ref ]; then
    # The header records the command line, -T included: both runs write the same name.
    "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/compare.b" >/dev/null 2>&1
    mv "$work/compare.b" "$work/compare_fast.b"
    read -r ref_s _ < <(seconds_of "$build/bench/mox_bench" run tree "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/compare.b")
    if cmp -s "$work/compare_fast.b" "$work/compare.b"; then same=yes; else same=NO; fi
    ratio=$(awk "BEGIN{printf \"%.1f\", $ref_s / $best}")
  fi
  awk -v n="$name" -v nodes="$((nx * ny))" -v ocean="$ocean" -v s="$best" -v relax="$relax" -v kb="$peak" \
      -v padded="$padded" -v rs="$ref_s" -v ratio="$ratio" -v same="$same" 'BEGIN{
    printf "%-9s %11d %11d %8.2f %12.0f %14.0f %9.0f %10.2f %9s %7s %9s\n",
      n, nodes, ocean, s, ocean / s, relax / s, kb / 1024, kb * 1024 / padded, rs, ratio, same }'
done

# Where -C blocks links: the nodes of the grid with reefs whose times it changes.
echo
echo "10M-T, without and with -C (mox_bench changes):"
"$build/bench/mox_bench" changes "$work/tt_10M-T.b" "$work/tt_10M-T-C.b" "$work/bathy_10M-T.b" | head -n 4
