#!/usr/bin/env bash
# Runs every fuzz target (or those named) for SECONDS each, one after the
# other on one core, from the seeds under tests/fuzz/seeds and the corpus
# kept in the build directory. FUZZ_RUNS, when set, also ends a target after
# that many executions. Fails when any target reports a finding; the input
# that caused it is left in build-fuzz/artifacts/.
#
#   tests/fuzz/run.sh SECONDS [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:?usage: tests/fuzz/run.sh SECONDS [target...]}
shift
out=${FUZZ_BUILD:-$root/build-fuzz}
"$root/tests/fuzz/build.sh" "$out"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <"$out/targets"
mkdir -p "$out/artifacts" "$out/logs"

status=0
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  mkdir -p "$corpus"
  max_len=4096
  [ "$t" = fuzz_pick_records ] && max_len=20000
  rss_limit=2560
  # The netCDF-4 (HDF5) seeds are 8 to 13 KB. netCDF-C leaks on corrupt
  # files (suppressed, see lsan_suppressions.txt): a run of 30 minutes ended
  # at 2.5 GB.
  [ "$t" = fuzz_netcdf ] && max_len=16384 && rss_limit=4096
  log=$out/logs/$t.log
  runs=()
  [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
  # Leaks are checked after every input, on error paths too: the library owns
  # what it allocates and opens, and an error unwinds through it. Nothing
  # here may set allocator_may_return_null or max_allocation_size_mb, which
  # the targets' memory cap sets (harness.h). The suppressions are of faults
  # inside the netCDF libraries, which are not ours to fix.
  if ASAN_OPTIONS=detect_leaks=1:suppressions="$root/tests/fuzz/asan_suppressions.txt" \
     LSAN_OPTIONS=suppressions="$root/tests/fuzz/lsan_suppressions.txt":print_suppressions=0 \
     "$out/$t" -max_total_time="$seconds" "${runs[@]}" -timeout=10 -rss_limit_mb=$rss_limit -max_len=$max_len \
       -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "$corpus" "$root/tests/fuzz/seeds/$t" \
       >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
    tail -n 60 "$log" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" || true)
  took=$(sed -n 's/.*Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" || true)
  cov=$({ grep -E '^#[0-9]+' "$log" || true; } | tail -n 1 | sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p')
  echo "fuzz: $t $result executions ${execs:-?} seconds ${took:-?} cov/ft ${cov:-?} corpus $(ls "$corpus" | wc -l)"
done
exit $status
