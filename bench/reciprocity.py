"""Reciprocal arrivals (mox.forecast) against forward runs, and the query time.

For random ocean epicentres (a fixed seed) on one bathymetry, the arrival at
every station from a forward run (mox.Bathymetry(grid).pick(stations,
epicentre), as mox and mox_pick give it) against the arrival sampled from
the station's own grid at the epicentre (mox.forecast.ForecastPoints), and
where the large differences are. Prints the figures of
docs/forecast_points.md.

    /usr/bin/python3 bench/reciprocity.py [--grid G] [--stations S] [-n 500] [--seed 26] [--store DIR]

MOX_BUILD_DIR (default build/) holds the module.
"""

import argparse
import os
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(os.environ.get("MOX_BUILD_DIR", ROOT / "build")) / "python"))

import mox  # noqa: E402
from mox import forecast  # noqa: E402

KM_PER_DEG = 111.31709


def unit(lon, lat):
    lo, la = np.radians(lon), np.radians(lat)
    return np.stack([np.cos(la) * np.cos(lo), np.cos(la) * np.sin(lo), np.sin(la)], axis=-1)


def ocean_epicentres(depth, lon, lat, n, rng):
    """n points uniform on the sphere within the grid whose nearest node is water."""
    out = []
    s0, s1 = np.sin(np.radians(lat.min())), np.sin(np.radians(lat.max()))
    dlon, dlat = lon[1] - lon[0], lat[1] - lat[0]
    while len(out) < n:
        x = rng.uniform(lon[0], lon[-1])
        y = np.degrees(np.arcsin(rng.uniform(s0, s1)))
        i, j = int(round((y - lat[0]) / dlat)), int(round((x - lon[0]) / dlon))
        if depth[i, j] < 0:
            out.append((round(x, 4), round(y, 4)))
    return out


def pct(a, q):
    return float(np.percentile(a, q)) if len(a) else float("nan")


def line(label, d):
    d = np.asarray(d)
    print(f"  {label:<52} {len(d):>6}  median {pct(d, 50):6.2f}  p90 {pct(d, 90):6.2f}  p99 {pct(d, 99):7.2f}  "
          f"max {d.max() if len(d) else float('nan'):7.2f}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--grid", default="/work/shared/data/real/etopo20_global.i2")
    p.add_argument("--stations", default="/work/shared/data/stations_pacific.txt")
    p.add_argument("-n", type=int, default=500)
    p.add_argument("--seed", type=int, default=26)
    p.add_argument("--store", help="a store of mox_eta build for the grid and stations (default: built here)")
    a = p.parse_args()

    tmp = None
    store = a.store
    if not store:
        tmp = tempfile.TemporaryDirectory(prefix="reciprocity")
        store = os.path.join(tmp.name, "store")
        t = time.perf_counter()
        n = forecast.build_points(a.grid, a.stations, store)
        print(f"build: {n} station grids in {time.perf_counter() - t:.1f} s")
    t = time.perf_counter()
    points = forecast.ForecastPoints(store)
    print(f"open: {len(points)} grids read and padded in {time.perf_counter() - t:.2f} s")

    g = mox.read_grid(a.grid, times=False)
    depth = g.values[::-1] if g.lat[0] > g.lat[-1] else g.values
    lat = g.lat[::-1] if g.lat[0] > g.lat[-1] else g.lat
    rng = np.random.default_rng(a.seed)
    epicentres = ocean_epicentres(depth, g.lon, lat, a.n, rng)
    land = ~(depth < 0)
    li, lj = np.nonzero(land)
    land_xyz = unit(g.lon[lj], lat[li])

    bathy = mox.Bathymetry(a.grid)
    stations = np.column_stack([points.station_lon, points.station_lat])
    fwd = np.empty((len(epicentres), len(points)))
    rec = np.empty_like(fwd)
    station_how, epi_how, coast_km = [], [], np.empty(len(epicentres))
    query = []
    t_fwd = 0.0
    for e, (x, y) in enumerate(epicentres):
        t = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            f = bathy.pick(stations, (x, y))
        t_fwd += time.perf_counter() - t
        t = time.perf_counter()
        r = points.arrivals(x, y)
        query.append(time.perf_counter() - t)
        fwd[e], rec[e] = f.time, r.hours
        station_how.append(f.how)
        epi_how.append(r.how)
        coast_km[e] = np.degrees(np.arccos(np.clip((land_xyz @ unit(x, y)).max(), -1, 1))) * KM_PER_DEG
    station_how, epi_how = np.array(station_how), np.array(epi_how)
    query = np.array(query) * 1e3
    print(f"forward: {len(epicentres)} runs in {t_fwd:.1f} s ({t_fwd / len(epicentres) * 1e3:.0f} ms each)")
    print(f"query: {len(points)} points, median {np.median(query):.3f} ms, max {query.max():.3f} ms "
          f"over {len(query)} epicentres (grids in memory)")

    both = np.isfinite(fwd) & np.isfinite(rec)
    only_fwd, only_rec = np.isfinite(fwd) & ~np.isfinite(rec), ~np.isfinite(fwd) & np.isfinite(rec)
    print(f"pairs: {fwd.size} ({len(epicentres)} epicentres x {len(points)} stations); both with a time "
          f"{both.sum()}, forward only {only_fwd.sum()}, reciprocal only {only_rec.sum()}, neither "
          f"{(~np.isfinite(fwd) & ~np.isfinite(rec)).sum()}")
    diff = np.abs(fwd - rec) * 60.0
    rel = np.abs(fwd - rec) / np.where(fwd > 0, fwd, np.nan) * 100.0
    print("|forward - reciprocal| in minutes:      pairs")
    line("all", diff[both])
    coast = coast_km[:, None] + np.zeros_like(fwd)
    moved = np.broadcast_to(points.moved_km[None, :], fwd.shape)
    station_wet = station_how == "interpolated"
    epi_wet = epi_how == "interpolated"
    clean = both & station_wet & epi_wet & (moved == 0)
    line("station and epicentre in all-wet cells, station not moved", diff[clean])
    line("station in a cell with land (forward: nearest node)", diff[both & ~station_wet])
    line("station moved off land or shallow water", diff[both & (moved > 0)])
    line("epicentre in a cell with land (reciprocal: nearest)", diff[both & ~epi_wet])
    for lo, hi in ((0, 50), (50, 200), (200, 1e9)):
        sel = both & (coast >= lo) & (coast < hi)
        line(f"epicentre {lo:g}-{hi:g} km from land" if hi < 1e9 else f"epicentre {lo:g}+ km from land", diff[sel])
    for lo, hi in ((0, 3), (3, 10), (10, 100)):
        sel = both & (fwd >= lo) & (fwd < hi)
        line(f"forward time {lo:g}-{hi:g} h", diff[sel])
    print(f"relative: median {pct(rel[both], 50):.2f} %, p99 {pct(rel[both], 99):.2f} % of the forward time")
    for limit in (5, 15, 30, 60):
        print(f"  pairs within {limit:>2} min: {np.mean(diff[both] <= limit) * 100:6.2f} %")
    print("the 15 largest differences:")
    order = np.argsort(np.where(both, diff, -1), axis=None)[::-1][:15]
    for o in order:
        e, k = np.unravel_index(o, fwd.shape)
        print(f"  {points.station[k]:<34} epicentre {epicentres[e][0]:9.4f} {epicentres[e][1]:8.4f}  "
              f"forward {fwd[e, k]:7.3f} h  reciprocal {rec[e, k]:7.3f} h  diff {diff[e, k]:6.1f} min  "
              f"coast {coast_km[e]:5.0f} km  station {station_how[e, k]}, moved {moved[e, k]:.0f} km")
    per_station = np.array([np.median(diff[both[:, k], k]) if both[:, k].any() else np.nan for k in range(len(points))])
    worst = np.argsort(np.nan_to_num(per_station, nan=-1))[::-1][:8]
    print("stations with the largest median difference:")
    for k in worst:
        print(f"  {points.station[k]:<34} median {per_station[k]:6.2f} min  moved {points.moved_km[k]:.0f} km")


if __name__ == "__main__":
    main()
