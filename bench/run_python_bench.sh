#!/usr/bin/env bash
# The Python module against the program mox on the 10-million-node grid of
# bench/run_bench.sh (120/240/-40/40 at 0.03125 degrees, epicentre 160/20):
# the whole run as mox does it (read the grid, compute, write the file) and
# the computation alone, then two scenarios (160/20 and 200/-10) in two
# threads against one after the other. Figures in docs/performance.md.
#
#   bench/run_python_bench.sh
#
# MOX_BENCH_DIR (default /tmp/mox_bench) keeps the grid between runs and
# with bench/run_bench.sh; MOX_BENCH_RUNS (default 3) runs per figure, the
# smallest time counting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
runs="${MOX_BENCH_RUNS:-3}"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

(cd "$root" && cmake --preset bench && cmake --build --preset bench &&
    cmake --build --preset bench --target mox_python) >/dev/null
mkdir -p "$work"
bathy="$work/bathy_10M.b"
[ -s "$bathy" ] || "$build/bench/make_bathy" -R120/240/-40/40 -I0.03125 "$bathy"
PYTHONPATH="$build/python" "$python" "$root/bench/python_bench.py" "$build/mox/mox" "$bathy" 160/20 200/-10 \
    "$runs" "$work" 2>"$work/python_bench_stderr.txt" || { cat "$work/python_bench_stderr.txt" >&2; exit 1; }
