#!/usr/bin/env bash
# The whole globe at 15 arc-seconds (86400 x 43200 nodes, pixel registration,
# the shape of GEBCO's grids: 3.73 G nodes, past 32-bit indices), and beside
# it the globes of 30 seconds and 1 minute, each in the compact run (mox -Mc,
# one word a node) and the ordinary one (mox -Mo, 8 bytes a node), side by
# side. The 15-second globe runs as mox chooses by itself (the ordinary run
# would not fit in 24 GB), from make_bathy's GEBCO-style netCDF (int16
# elevation, deflated in chunks of 512 x 512) and from the native 2-byte
# grid of the same values. Every run writes 2-byte times (-I); the times of
# the two layouts are compared byte for byte.
#
# For each run: seconds, peak resident memory, bytes per padded node (the
# grid and its border of 5), the largest front (nodes holding a key at once)
# and, compact, the memory of the front's keys, as mox -V says them.
#
#   bench/run_globe.sh [15s | 15s.nc | 15s.i2] [30s] [1m]      (default: 15s 30s 1m)
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the grids between runs: the
# 15-second globe takes 7.5 GB as .i2, about 1.4 GB as netCDF, and its times
# 7.5 GB (removed after each run); making it takes about 15 GB of memory.
# MOX_BENCH_BUILD names a build of mox and make_bathy to use instead of the
# bench preset's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
if [ -n "${MOX_BENCH_BUILD:-}" ]; then
  build="$MOX_BENCH_BUILD"
else
  build="$root/build-bench"
  (cd "$root" && cmake --preset bench && cmake --build --preset bench) >/dev/null
fi
mox="$build/mox/mox"
make_bathy="$build/bench/make_bathy"
mkdir -p "$work"
which=("$@")
[ ${#which[@]} = 0 ] && which=(15s 30s 1m)
epicentre=160/20

grid_of() { # name increment suffix: makes the globe once, prints its path
  local path="$work/globe_$1.$3" part="$work/globe_$1.part.$3"  # make_bathy writes netCDF by the ending
  if [ ! -s "$path" ]; then
    "$make_bathy" -R-180/180/-90/90 -I"$2" -P -S "$part" >&2
    mv "$part" "$path"
  fi
  echo "$path"
}

# One run: prints "seconds peak_MB B/padded front_nodes keys_MB layout".
run() { # grid layout-option out
  local grid=$1 layout=$2 out=$3
  local opts=(-E$epicentre -I -V -T"$out")
  [ "$layout" != auto ] && opts+=("$layout")
  if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$mox" "$grid" "${opts[@]}" 2>"$work/stderr.txt" >/dev/null; then
    echo "failed: $(tr '\r' '\n' <"$work/stderr.txt" | grep -v '^Command exited' | tail -n 1)"
    return
  fi
  read -r seconds kb < <(tail -n 1 "$work/time.txt")
  local nx ny
  read -r nx ny < <(python3 -c "import struct,sys; print(*struct.unpack('2i', open(sys.argv[1],'rb').read(8)))" "$out")
  local padded=$(( (nx + 10) * (ny + 10) ))
  local front keys used
  front=$(tr '\r' '\n' <"$work/stderr.txt" | sed -n 's/^Front: at most \([0-9]*\) nodes.*/\1/p')
  keys=$(tr '\r' '\n' <"$work/stderr.txt" | sed -n 's/^Front: .*(\([0-9.]*\) MB of keys.*/\1/p')
  used=ordinary
  grep -q "Compact run" "$work/stderr.txt" && used=compact
  awk -v s="$seconds" -v kb="$kb" -v p="$padded" -v f="${front:--}" -v k="${keys:--}" -v u="$used" \
    'BEGIN { printf "%9.1f %9.0f %9.2f %12s %8s %s\n", s, kb / 1024, kb * 1024 / p, f, k, u }'
}

printf "%-18s %-9s %9s %9s %9s %12s %8s %s\n" grid asked seconds "peak MB" "B/padded" "front nodes" "keys MB" layout
for w in "${which[@]}"; do
  case "$w" in
    15s | 15s.nc | 15s.i2)
      formats=(nc i2)
      [ "$w" != 15s ] && formats=("${w#15s.}")
      for f in "${formats[@]}"; do
        g=$(grid_of 15s 0.004166666666666667 "$f")
        printf "%-18s %-9s %s\n" "$(basename "$g")" auto "$(run "$g" auto "$work/tt_15s.i2")"
        rm -f "$work/tt_15s.i2"
      done
      ;;
    30s | 1m)
      inc=0.008333333333333333; [ "$w" = 1m ] && inc=0.016666666666666666
      g=$(grid_of "$w" $inc i2)
      for layout in -Mc -Mo; do
        printf "%-18s %-9s %s\n" "$(basename "$g")" "$layout" "$(run "$g" $layout "$work/tt_${w}$layout.i2")"
      done
      if cmp -s -i 892 "$work/tt_${w}-Mc.i2" "$work/tt_${w}-Mo.i2"; then
        echo "  $w: the compact and the ordinary times are the same bytes"
      else
        echo "  $w: the compact and the ordinary times DIFFER"
      fi
      rm -f "$work/tt_${w}-Mc.i2" "$work/tt_${w}-Mo.i2"
      ;;
    *) echo "run_globe.sh: no globe $w (15s, 15s.nc, 15s.i2, 30s, 1m)" >&2; exit 2 ;;
  esac
done
