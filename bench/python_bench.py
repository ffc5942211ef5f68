"""Times of the Python module against the program mox on one grid, and of
two scenarios in two threads against one after the other. Called by
bench/run_python_bench.sh, which builds both and makes the grid.

    python3 bench/python_bench.py MOX BATHY.b LON/LAT LON/LAT RUNS WORKDIR
"""

import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import mox


def best(runs, *fs):
    """The smallest wall time of runs calls of each f, taking turns so that
    the load of a shared machine falls on all alike, and each f's last
    result."""
    times, results = [[] for _ in fs], [None for _ in fs]
    for _ in range(runs):
        for k, f in enumerate(fs):
            t0 = time.perf_counter()
            results[k] = f()
            times[k].append(time.perf_counter() - t0)
    return [min(t) for t in times], results


def main():
    program, bathy, first, second, runs, work = sys.argv[1:7]
    runs, work = int(runs), Path(work)
    epicentres = [tuple(float(v) for v in e.split("/")) for e in (first, second)]
    cli_out, module_out = work / "py_cli.b", work / "py_module.b"

    # Both on one core: the module computes on one thread unless asked (threads=2).
    def cli():
        subprocess.run([program, bathy, f"-E{first}", f"-T{cli_out}", "-x1"], check=True, capture_output=True)

    def whole_run():
        """What mox does: read the grid, compute, write the file."""
        g = mox.read_grid(bathy)
        t = mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=epicentres[0])
        mox.write_grid(module_out, t)
        return t

    grid = mox.read_grid(bathy)

    def compute(e):
        return mox.travel_times(grid.values, lon=grid.lon, lat=grid.lat, epicentres=e)

    (cli_s, whole_s, compute_s), (_, t, _) = best(runs, cli, whole_run, lambda: compute(epicentres[0]))
    identical = np.array_equal(mox.read_grid(cli_out).values.view(np.uint32), t.times.view(np.uint32))

    def sequential():
        return [compute(e) for e in epicentres]

    def threaded():
        out = [None, None]
        threads = [threading.Thread(target=lambda k=k: out.__setitem__(k, compute(epicentres[k]))) for k in range(2)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        return out

    (seq_s, par_s), (seq, par) = best(runs, sequential, threaded)
    same = all(np.array_equal(a.times.view(np.uint32), b.times.view(np.uint32)) for a, b in zip(seq, par))

    ny, nx = grid.values.shape
    print(f"grid {nx} x {ny} = {nx * ny} nodes, best of {runs} runs (seconds)")
    print(f"mox (read, compute, write)                 {cli_s:8.2f}")
    print(f"module read_grid + travel_times + write    {whole_s:8.2f}   {100 * (whole_s / cli_s - 1):+.1f} % "
          f"against mox; times bit-identical: {'yes' if identical else 'NO'}")
    print(f"module travel_times alone                  {compute_s:8.2f}")
    print(f"two scenarios one after the other          {seq_s:8.2f}")
    print(f"two scenarios in two threads               {par_s:8.2f}   speed-up {seq_s / par_s:.2f}; "
          f"same times: {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
