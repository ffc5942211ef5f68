#!/usr/bin/env bash
# Speed and memory of mox on synthetic bathymetry of about 1, 10 and 100
# million nodes and on a global grid reaching both poles; the 10-million grid
# also with coast-tight links (-C), and with reefs one node wide (make_bathy
# -T) without and with -C, where -C blocks links. Beside them: "basin", 3000 x
# 2000 nodes of mostly open ocean (5.3 million ocean nodes, pixel
# registration, 0.05 degrees); "continents", the Pacific at 4 arc-minutes
# (2701 x 1876 nodes) with make_bathy's coasts; and "pacific4m", the same
# region from ../shared/data/synth/synth_pacific_4m.i2 beside the project,
# read where it lies and skipped with a note when it is absent. With --full
# also on global grids of 1 arc-minute (233 million nodes, 2-byte input,
# about 1.4 GB of files) and of 30 arc-seconds (933 million nodes, 2-byte
# input and output, about 7 minutes and 7.3 GB of memory per run, and 1.9 GB
# for each of its three files). The reference solver (node queue) runs on the
# grids marked "ref", with the same options, and its output is compared byte
# for byte with that of mox. mox runs as it does by default (two threads where
# it may use two cores: "seconds", "ocean/s", "relax/s", "ratio") and on one
# core (-x1: "1-core s"), taking turns. "B/padded" is the peak resident
# memory per padded node (the grid and a border of 5); "B/grid" leaves out
# what mox holds before it reads a grid (its code and the libraries of netCDF
# and HDF5, about 12 MB), printed first.
#
#   bench/run_bench.sh [--full]
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the generated grids between
# runs; MOX_BENCH_RUNS (default 3) is how many times mox runs per grid, the
# smallest time counting; MOX_BENCH_ONLY (default all) names the grids to run,
# separated by spaces, e.g. MOX_BENCH_ONLY="10M basin" bench/run_bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
runs="${MOX_BENCH_RUNS:-3}"
full=0
[ "${1:-}" = "--full" ] && full=1
synth="$root/../shared/data/synth"

# The bench presets (CMakePresets.json): release programs in build-bench,
# no tests. cmake --build finds its presets in the current directory only.
(cd "$root" && cmake --preset bench && cmake --build --preset bench) >/dev/null
mox="$build/mox/mox"
mkdir -p "$work"

# name bathymetry make_bathy-options region increment input-suffix epicentre
# reference mox-options ("-" for no options; rows of one bathymetry name
# share its file; the region "synth" reads the file of that name in $synth
# where it lies). make_bathy's continent over Asia covers 142/38 and the sea
# east of Japan to about 166 degrees: continents and pacific4m start at
# 168/35, deeper than 3000 m in both.
grids=(
  "1M         1M         -   120/240/-40/40  0.1                   b   160/20   ref  -"
  "10M        10M        -   120/240/-40/40  0.03125               b   160/20   ref  -"
  "10M-C      10M        -   120/240/-40/40  0.03125               b   160/20   ref  -C"
  "10M-T      10M-T      -T  120/240/-40/40  0.03125               b   160/20   -    -"
  "10M-T-C    10M-T      -T  120/240/-40/40  0.03125               b   160/20   ref  -C"
  "basin      basin      -P  150/300/-75/25  0.05                  b   225/-25  ref  -"
  "continents continents -   120/300/-60/65  0.06666666666666667   b   168/35   ref  -"
  "pacific4m  synth_pacific_4m.i2 - synth    -                     i2  168/35   ref  -"
  "100M       100M       -   120/240/-40/40  0.01                  b   160/20   -    -"
  "global     global     -   0/360/-90/90    0.1                   b   160/20   ref  -"
)
# 2-byte output (-I) keeps the 30-second grid at about 8 bytes per padded node.
[ $full = 1 ] && grids+=(
  "global1m   global1m   -   0/360/-90/90    0.016666666666666666  i2  160/20   -    -"
  "global30s  global30s  -   0/360/-90/90    0.008333333333333333  i2  160/20   -    -I"
)

names=()
for g in "${grids[@]}"; do
  read -r name _ <<<"$g"
  names+=("$name")
done
only=("${names[@]}")
if [ -n "${MOX_BENCH_ONLY:-}" ]; then
  read -ra only <<<"$MOX_BENCH_ONLY"
  for o in "${only[@]}"; do
    case " ${names[*]} " in
      *" $o "*) ;;
      *) echo "run_bench.sh: no grid $o (grids: ${names[*]}; --full adds global1m global30s)" >&2; exit 2 ;;
    esac
  done
fi
chosen() { case " ${only[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

seconds_of() { # command...: prints "seconds peak_kb" of one run
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt"
  cat "$work/time.txt"
}

nodes_of() { # travel-time grid: prints "nx ny padded_nodes ocean_nodes"
  case "$1" in
    *.i2) # 2-byte times (mox -I) in the byte order mox writes; 32767
          # (MOX_SHORT_NAN) holds no time. mox_bench nodes reads floats only.
      python3 - "$1" <<'EOF'
import array, struct, sys
with open(sys.argv[1], "rb") as f:
    nx, ny = struct.unpack("2i", f.read(8))
    f.seek(892)  # past the header of a native grid
    ocean = 0
    for j in range(0, ny, 1024):
        a = array.array("h")
        a.fromfile(f, nx * min(1024, ny - j))
        ocean += len(a) - a.count(32767)
print(nx, ny, (nx + 10) * (ny + 10), ocean)
EOF
      ;;
    *) "$build/bench/mox_bench" nodes "$1" ;;
  esac
}

# What the program holds before it reads a grid (its code and the shared
# libraries of netCDF and HDF5): its usage text, printed without a grid.
start_kb=$({ /usr/bin/time -f "%M" "$mox" 2>&1 >/dev/null || true; } | tail -n 1)
printf "mox at start (libraries, no grid): %d KB\n" "$start_kb"
printf "%-10s %11s %11s %8s %12s %8s %14s %9s %10s %8s %9s %7s %9s\n" grid nodes ocean seconds "ocean/s" "1-core s" "relax/s" "peak MB" "B/padded" "B/grid" "ref s" ratio identical
for g in "${grids[@]}"; do
  read -r name data make region inc suffix epi ref options <<<"$g"
  chosen "$name" || continue
  opts=(); [ "$options" != - ] && read -ra opts <<<"$options"
  if [ "$region" = synth ]; then
    bathy="$synth/$data"
    if [ ! -f "$bathy" ]; then
      printf "%-10s skipped: no %s\n" "$name" "$bathy"
      continue
    fi
  else
    bathy="$work/bathy_$data.$suffix"
    if [ ! -s "$bathy" ]; then
      flags=(); [ "$make" != - ] && read -ra flags <<<"$make"
      [ "$suffix" = i2 ] && flags+=(-S)
      "$build/bench/make_bathy" -R"$region" -I"$inc" "${flags[@]}" "$bathy"
    fi
  fi
  times=b
  case " ${opts[*]} " in *" -I "*) times=i2 ;; esac
  out="$work/tt_$name.$times"
  # mox as it runs by default (two threads on two cores or more), and on one
  # core (-x1), taking turns; the peak is the larger of the two.
  best=""; best1=""; peak=0
  for _ in $(seq "$runs"); do
    read -r s kb < <(seconds_of "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$out")
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
    read -r s kb < <(seconds_of "$mox" "$bathy" -E"$epi" "${opts[@]}" -x1 -T"$out")
    if [ -z "$best1" ] || awk "BEGIN{exit !($s < $best1)}"; then best1=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  read -r nx ny padded ocean < <(nodes_of "$out")
  "$build/bench/mox_bench" run fast "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/tt_${name}_count.$times" 2>"$work/stderr.txt" >/dev/null
  relax=$(awk '/^relaxations/ {print $2}' "$work/stderr.txt")
  ref_s="-"; ratio="-"; same="-"
  if [ "$ref" = ref ]; then
    # The header records the command line, -T included: both runs write the same name.
    "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/compare.$times" >/dev/null 2>&1
    mv "$work/compare.$times" "$work/compare_fast.$times"
    read -r ref_s _ < <(seconds_of "$build/bench/mox_bench" run tree "$mox" "$bathy" -E"$epi" "${opts[@]}" -T"$work/compare.$times")
    if cmp -s "$work/compare_fast.$times" "$work/compare.$times"; then same=yes; else same=NO; fi
    ratio=$(awk "BEGIN{printf \"%.1f\", $ref_s / $best}")
  fi
  awk -v n="$name" -v nodes="$((nx * ny))" -v ocean="$ocean" -v s="$best" -v s1="$best1" -v relax="$relax" \
      -v kb="$peak" -v start="$start_kb" -v padded="$padded" -v rs="$ref_s" -v ratio="$ratio" -v same="$same" 'BEGIN{
    printf "%-10s %11d %11d %8.2f %12.0f %8.2f %14.0f %9.0f %10.2f %8.2f %9s %7s %9s\n",
      n, nodes, ocean, s, ocean / s, s1, relax / s, kb / 1024, kb * 1024 / padded, (kb - start) * 1024 / padded,
      rs, ratio, same }'
done

# Where -C blocks links: the nodes of the grid with reefs whose times it changes.
if chosen 10M-T && chosen 10M-T-C; then
  echo
  echo "10M-T, without and with -C (mox_bench changes):"
  "$build/bench/mox_bench" changes "$work/tt_10M-T.b" "$work/tt_10M-T-C.b" "$work/bathy_10M-T.b" | head -n 4
fi
