#!/usr/bin/env bash
# netCDF bathymetry against native: a 40 x 40 degree grid of 15-arc-second
# cells (9600 x 9600 nodes, pixel registration) written twice from the same
# synthetic values, as a 2-byte native file (.i2) and as a netCDF-4 file laid
# out as GEBCO's (.nc: lat/lon at cell centres, latitudes ascending, NC_SHORT
# elevation, deflated chunks). mox reads a 20 x 20 degree part of each with -R
# (4800 x 4800 nodes); the times, peak memories and their ratios are printed,
# and the two travel-time grids are compared (the header's command line
# differs, all else must be the same bytes).
#
#   bench/run_netcdf_bench.sh
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the generated grids between
# runs; MOX_BENCH_RUNS (default 3) is how many times each program runs per
# input, the smallest time counting; MOX_BENCH_NC_CHUNK (default 512/512) is
# the netCDF chunk shape, rows/columns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
runs="${MOX_BENCH_RUNS:-3}"
chunk="${MOX_BENCH_NC_CHUNK:-512/512}"

(cd "$root" && cmake --preset bench && cmake --build --preset bench -j1) >/dev/null
mox="$build/mox/mox"
bench="$build/bench/mox_bench"
grep -q '^MOX_NETCDF_BUILT:INTERNAL=ON' "$build/CMakeCache.txt" || {
  echo "run_netcdf_bench.sh: build-bench is built without netCDF-C (apt-get install libnetcdf-dev)" >&2
  exit 1
}
mkdir -p "$work"

file_region=140/180/-40/0
region=150/170/-30/-10
epi=160/-20
# 15 arc seconds, 1/240 degree, to enough digits that it parses as the double
# nearest 1/240: the netCDF reader makes its increment exactly that.
inc=0.0041666666666666666
native="$work/bathy_nc40.i2"
netcdf="$work/bathy_nc40_c${chunk/\//x}.nc"
[ -s "$native" ] || "$build/bench/make_bathy" -R$file_region -I$inc -P -S "$native"
[ -s "$netcdf" ] || "$build/bench/make_bathy" -R$file_region -I$inc -P -S -C"$chunk" "$netcdf"

# once key command...: runs the command under GNU time and keeps, under key,
# the smallest wall time in seconds[key], the largest peak in peak_kb[key],
# the smallest first word printed (mox_bench read: its own time) in
# first[key] and the last output in output[key].
declare -A seconds peak_kb first output
once() {
  local key=$1 s kb word
  shift
  if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; then
    cat "$work/stderr.txt" "$work/time.txt" >&2
    exit 1
  fi
  read -r s kb <"$work/time.txt"
  if [ -z "${seconds[$key]:-}" ] || awk "BEGIN{exit !($s < ${seconds[$key]})}"; then seconds[$key]=$s; fi
  [ "$kb" -gt "${peak_kb[$key]:-0}" ] && peak_kb[$key]=$kb
  read -r word _ <"$work/stdout.txt" || word=""
  if [ -n "$word" ] && { [ -z "${first[$key]:-}" ] || awk "BEGIN{exit !($word < ${first[$key]})}"; }; then
    first[$key]=$word
  fi
  output[$key]=$(cat "$work/stdout.txt")
}

# The inputs take turns, so that both meet the same load of a shared machine.
for _ in $(seq "$runs"); do
  for input in native netcdf; do
    file=${!input}
    once "$input" "$mox" "$file" -R$region -E$epi -T"$work/tt_nc40_$input.b"
    once "read_$input" "$bench" read "$file" $region  # the load alone
  done
done

a="$work/tt_nc40_native.b"; b="$work/tt_nc40_netcdf.b"
# Header bytes 413..732 are the command line; the rest must match.
same=NO
if cmp -s <(head -c 412 "$a") <(head -c 412 "$b") && cmp -s <(tail -c +733 "$a") <(tail -c +733 "$b"); then same=yes; fi
loads=NO; [ "${output[read_native]#* }" = "${output[read_netcdf]#* }" ] && loads=yes
read -r nx ny _ ocean < <("$bench" nodes "$a")

echo "file: 9600 x 9600 nodes, -R$file_region, 15\"; region -R$region ($nx x $ny nodes, $ocean ocean), -E$epi"
echo "netCDF-4: chunks $chunk, deflate 4, $(($(stat -c %s "$netcdf") / 1048576)) MB; native: $(($(stat -c %s "$native") / 1048576)) MB"
printf "%-14s %8s %8s %8s %8s\n" input "mox s" "peak MB" "read s" "read MB"
for input in native netcdf; do
  awk -v n="$input" -v s="${seconds[$input]}" -v kb="${peak_kb[$input]}" -v rs="${first[read_$input]}" \
      -v rkb="${peak_kb[read_$input]}" 'BEGIN{ printf "%-14s %8.2f %8.0f %8.3f %8.0f\n", n, s, kb / 1024, rs, rkb / 1024 }'
done
awk -v s1="${seconds[native]}" -v s2="${seconds[netcdf]}" -v k1="${peak_kb[native]}" -v k2="${peak_kb[netcdf]}" \
    -v r1="${first[read_native]}" -v r2="${first[read_netcdf]}" -v rk1="${peak_kb[read_native]}" \
    -v rk2="${peak_kb[read_netcdf]}" 'BEGIN{
  printf "%-14s %8.2f %8.2f %8.2f %8.2f\n", "netcdf/native", s2 / s1, k2 / k1, (r1 > 0 ? r2 / r1 : 0), rk2 / rk1
  printf "within 1.5x (mox s, peak): %s\n", (s2 <= 1.5 * s1 && k2 <= 1.5 * k1) ? "yes" : "NO" }'
echo "identical travel times: $same; identical loaded nodes: $loads"
