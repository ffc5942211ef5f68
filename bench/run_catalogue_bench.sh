#!/usr/bin/env bash
# Catalogues on the 4' synthetic Pacific: mox_catalogue (a local dask
# cluster of 1 and 2 worker processes) against scripts/mox_batch.sh (GNU
# parallel, two at a time) on the same N scenarios (default 200), in one run,
# and the memory of scenarios side by side on one prepared grid against
# separate runs. Figures in docs/catalogues.md.
#
#   bench/run_catalogue_bench.sh [N]
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the outputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
work="${MOX_BENCH_DIR:-/tmp/mox_bench}/catalogue"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
(cd "$root" && cmake --preset release && cmake --build build -j2) >/dev/null
bathy="$root/../shared/data/synth/synth_pacific_4m.i2"
[ -s "$bathy" ] || { echo "run_catalogue_bench.sh: $bathy is missing" >&2; exit 1; }
"$python" "$root/bench/catalogue_bench.py" "$root" "$build" "$bathy" "${1:-200}" "$work"
