"""Catalogues: scenarios per minute of mox_catalogue (a local dask cluster,
1 and 2 worker processes) against scripts/mox_batch.sh (GNU parallel, -j 2)
on the same grid and scenarios, in one run; and the peak memory of k
scenarios side by side on one prepared grid (mox.Bathymetry) against k
separate runs (mox.travel_times each).

    catalogue_bench.py ROOT BUILD BATHY N WORKDIR
"""

import os
import resource
import subprocess
import sys
import time

import numpy as np


def ocean_epicentres(bathy, n):
    import mox

    g = mox.read_grid(bathy)
    rng = np.random.default_rng(2026)
    values, lon, lat = g.values, g.lon, g.lat
    picked = []
    while len(picked) < n:
        j, i = rng.integers(5, len(lat) - 5), rng.integers(5, len(lon) - 5)
        # Deep water all round, so that no run needs -S.
        if np.all(values[j - 2:j + 3, i - 2:i + 3] < -1000):
            picked.append((float(lon[i]), float(lat[j])))
    return picked


def peak_rss(code, build):
    """The peak resident memory, MB, of a fresh interpreter running code."""
    run = f"{code}\nimport resource; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)"
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run([sys.executable, "-c", run], env=env, capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def main(root, build, bathy, n, work):
    n = int(n)
    os.makedirs(work, exist_ok=True)
    sys.path.insert(0, os.path.join(build, "python"))
    from mox import catalogue

    epicentres = ocean_epicentres(bathy, n)
    cat = os.path.join(work, "catalogue.txt")
    with open(cat, "w") as f:
        for k, (x, y) in enumerate(epicentres):
            f.write(f"s{k:04d} {x:.4f} {y:.4f}\n")
    env = dict(os.environ, PATH=os.path.join(build, "mox") + os.pathsep + os.path.join(build, "sampler") +
               os.pathsep + os.environ["PATH"], PYTHONPATH=os.path.join(build, "python"))
    os.environ["PYTHONPATH"] = env["PYTHONPATH"]
    rates = {}
    runs = os.path.join(work, "runs")
    subprocess.run(["rm", "-rf", runs], check=True)
    start = time.monotonic()
    subprocess.run([os.path.join(root, "scripts", "mox_batch.sh"), "-j", "2", "-o", runs, cat, bathy, "-I"],
                   env=env, check=True, capture_output=True)
    rates["mox_batch.sh -j 2"] = n / (time.monotonic() - start) * 60
    for workers in (1, 2):
        store = os.path.join(work, f"store{workers}")
        subprocess.run(["rm", "-rf", store], check=True)
        start = time.monotonic()
        r = catalogue.run_catalogue(cat, bathy, store, workers=workers, progress=lambda d, t: None)
        assert r.done == n and not r.failed, r.failed
        rates[f"mox_catalogue --workers {workers}"] = n / (time.monotonic() - start) * 60
    base = rates["mox_batch.sh -j 2"]
    print(f"{n} scenarios on {os.path.basename(bathy)}, {os.cpu_count()} cores")
    for what, rate in rates.items():
        print(f"  {what:28s} {rate:7.1f} scenarios/min  {rate / base:5.2f}x the scripts")

    for k in (1, 2, 4):
        eps = epicentres[:k]
        prepared = peak_rss(
            "import mox, threading\n"
            f"b = mox.Bathymetry({bathy!r})\n"
            f"ts = [threading.Thread(target=b.travel_times, args=(e,)) for e in {eps!r}]\n"
            "[t.start() for t in ts]; [t.join() for t in ts]", build)
        separate = peak_rss(
            "import mox, threading\n"
            f"g = mox.read_grid({bathy!r})\n"
            "def one(e):\n    mox.travel_times(g.values, lon=g.lon, lat=g.lat, epicentres=e)\n"
            f"ts = [threading.Thread(target=one, args=(e,)) for e in {eps!r}]\n"
            "[t.start() for t in ts]; [t.join() for t in ts]", build)
        print(f"  {k} scenarios at once: peak {prepared:7.0f} MB on one prepared grid, "
              f"{separate:7.0f} MB as separate runs")


if __name__ == "__main__":
    main(*sys.argv[1:])
