"""Catalogues of scenarios on dask.distributed, into one zarr store.

A catalogue is a table of scenarios, one a line, as scripts/mox_batch.sh
reads it:

    # id  lon  lat  [origin mm/dd/yyyy/hh/mi[/ss]]
    tohoku_2011  142.37 38.30 03/11/2011/05/46/24
    tonga_2022   175.38W 20.55S

or a CSV file with a header naming the columns id, lon, lat and optionally
origin_time, and sources ("lon/lat;lon/lat;..." for a rupture given as
several epicentres, in place of lon and lat). Coordinates and origin times
are read by mox's own readers.

run_catalogue runs every scenario as a task on a dask cluster: with no
scheduler given, a local cluster of worker processes on this machine; with a
scheduler address, any cluster (dask scheduler and dask worker, under Slurm
too: docs/catalogues.md). Each worker reads and prepares the bathymetry once
(mox.Bathymetry) and keeps it for its tasks. Every task writes its own
scenario's part of the store and marks it done last, so that no two tasks
write the same chunk (no locks) and a run that is killed, or loses a worker,
resumes where it stopped: a scenario marked done is not computed again, one
that was not is computed again whole, and the store ends as an uninterrupted
run's.

The store (zarr, readable with xarray.open_zarr):
    times (scenario, lat, lon)   2-byte integers in mox's 10-second units
                                 (mox -I; scale_factor 1/360, units hours,
                                 32767 where no front arrives), or float
                                 hours with units="hours"
    arrival_hours (scenario, station), arrival_utc (scenario, station)
    status (scenario)            -1 not run, 0 done, else mox's exit code
    message (scenario)           mox's message of a scenario that failed
    arrivals.csv                 scenario, station, lon, lat, hours, utc
"""

from __future__ import annotations

import argparse
import csv
import datetime
import hashlib
import json
import math
import os
import sys
import time
import warnings
from dataclasses import dataclass, field

import numpy as np

from . import _mox

SHORT_NAN = 32767
UNITS_PER_HOUR = 360.0
ID_WIDTH = 64
MESSAGE_WIDTH = 240
UTC_WIDTH = 19
RETRIED = (99, 130)


@dataclass
class Scenario:
    """One row of a catalogue: its id, epicentres (lon, lat pairs), and the
    origin time as mox -O reads it (None without)."""

    id: str
    epicentres: list
    origin: tuple | None = None
    origin_text: str = ""
    line: int = 0


@dataclass
class CatalogueError(ValueError):
    """A row of a catalogue that cannot be read: its line and why."""

    line: int
    why: str

    def __str__(self):
        return f"line {self.line}: {self.why}"


def read_catalogue(path) -> list[Scenario]:
    """The scenarios of a catalogue file (the text format of mox_batch.sh, or
    CSV with a header). Raises CatalogueError at the first row that cannot be
    read, or for an id given twice."""
    with open(path, newline="") as f:
        text = f.read()
    lines = text.splitlines()
    first = next((ln for ln in lines if ln.strip() and not ln.lstrip().startswith("#")), "")
    rows = _csv_rows(lines) if "," in first and "id" in [c.strip() for c in first.split(",")] else _text_rows(lines)
    scenarios, seen = [], set()
    for number, fields in rows:
        s = _scenario(number, fields)
        if s.id in seen:
            raise CatalogueError(number, f"the id {s.id} is given twice")
        seen.add(s.id)
        scenarios.append(s)
    return scenarios


def _text_rows(lines):
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        parts = line.split()
        if len(parts) not in (3, 4):
            raise CatalogueError(number, "a scenario is ID LON LAT [ORIGIN_TIME]")
        yield number, {"id": parts[0], "lon": parts[1], "lat": parts[2],
                       "origin_time": parts[3] if len(parts) == 4 else ""}


def _csv_rows(lines):
    body = [(n, ln) for n, ln in enumerate(lines, 1) if ln.strip() and not ln.lstrip().startswith("#")]
    reader = csv.DictReader([ln for _, ln in body], skipinitialspace=True)
    for (number, _), row in zip(body[1:], reader):
        yield number, {k.strip(): (v or "").strip() for k, v in row.items() if k is not None}


def _scenario(number, fields) -> Scenario:
    ident = fields.get("id", "")
    if not ident or len(ident) > ID_WIDTH or ident[0] in ".-" or not all(c.isalnum() or c in "._-" for c in ident):
        raise CatalogueError(number, f"the id {ident!r} is not a plain name (letters, digits, . _ -)")
    try:
        if fields.get("sources"):
            epicentres = [_mox.read_epicenter(p.strip()) for p in fields["sources"].split(";") if p.strip()]
        else:
            epicentres = [_mox.read_epicenter(f"{fields.get('lon', '')}/{fields.get('lat', '')}")]
        text = fields.get("origin_time", "")
        origin = _mox.read_origin_time(text) if text else None
    except Exception as e:  # mox.Error, with mox's message
        raise CatalogueError(number, f"{ident}: {getattr(e, 'message', str(e)).strip()}") from None
    if not epicentres:
        raise CatalogueError(number, f"{ident}: no epicentre")
    return Scenario(ident, epicentres, origin, text, number)


def read_stations(path):
    """Stations as mox.read_stations reads them: (names, lon, lat)."""
    from . import read_stations as read

    rows = read(path)
    return ([r["name"] for r in rows], np.array([r["lon"] for r in rows], dtype=np.float64),
            np.array([r["lat"] for r in rows], dtype=np.float64))


def clock_time(origin, hours) -> str:
    """The UTC clock time, "YYYY-MM-DD hh:mm:ss", of hours after an origin
    time given as mox -O's fields (month, day, year, hour, minute, second),
    to the second as mox_serve and mox.pick give it; "" without an origin or
    a time. A day past the month's end counts on into the next, as in
    mox_serve; any year mox -O takes is counted, not only datetime's."""
    from . import _clock_second

    if origin is None or not math.isfinite(hours):
        return ""
    month, day, year, hour, minute, second = origin
    days = _days_from_civil(year, month, 1) + day - 1
    t = _clock_second(days, hour, minute, second, hours)
    d, sec = divmod(t, 86400)
    y, m, dd = _civil_from_days(d)
    return f"{y:04d}-{m:02d}-{dd:02d} {sec // 3600:02d}:{sec // 60 % 60:02d}:{sec % 60:02d}"


def _days_from_civil(y, m, d) -> int:
    """Days from 1970-01-01 of a proleptic Gregorian date, any year."""
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * ((m + 9) % 12) + 2) // 5 + d - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468


def _civil_from_days(z):
    """The date of days from 1970-01-01, any year: (year, month, day)."""
    z += 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def time_units(hours: np.ndarray):
    """Hours as mox -I writes them: 10-second units, NaN and times beyond the
    2-byte range as 32767. Returns the units and the count beyond the range."""
    h = np.asarray(hours, dtype=np.float32).astype(np.float64)
    units = np.floor(h * UNITS_PER_HOUR + 0.5)
    nan = np.isnan(h)
    beyond = ~nan & (units >= SHORT_NAN)
    units[nan | beyond] = SHORT_NAN
    return units.astype(np.int16), int(beyond.sum())


# The prepared bathymetry of this worker process, by (path, region): read
# once and kept for every task that runs here.
_PREPARED: dict = {}


def _prepared(bathymetry, region):
    from . import Bathymetry

    key = (os.fspath(bathymetry), tuple(region) if region else None)
    if key not in _PREPARED:
        _PREPARED.clear()
        _PREPARED[key] = Bathymetry(key[0], region=region)
    return _PREPARED[key]


@dataclass
class _Task:
    index: int
    scenario: Scenario
    bathymetry: str
    region: tuple | None
    options: dict
    store: str
    stations: tuple
    hours: bool


def _run_task(task: _Task):
    """One scenario on the worker's prepared bathymetry, written into its own
    part of the store, status last. Returns (index, code, message)."""
    import zarr

    from . import Error, pick

    root = zarr.open_group(task.store, mode="r+")
    k, s = task.index, task.scenario
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            tt = _prepared(task.bathymetry, task.region).travel_times(s.epicentres, **task.options)
    except Error as e:
        root["message"][k] = e.message.strip()[:MESSAGE_WIDTH]
        root["status"][k] = e.code
        return k, e.code, e.message
    if task.hours:
        root["times"][k] = np.asarray(tt.times, dtype=np.float32)
    else:
        root["times"][k] = time_units(tt.times)[0]
    names, lon, lat = task.stations
    if len(names):
        p = pick(tt, stations=np.column_stack([lon, lat]))
        hours = np.where(p.inside, p.time, np.nan)
        root["arrival_hours"][k] = hours
        root["arrival_utc"][k] = np.array([clock_time(s.origin, h) for h in hours], dtype=f"<U{UTC_WIDTH}")
    root["message"][k] = ""
    root["status"][k] = 0
    return k, 0, ""


def _fingerprint(scenarios, bathymetry, region, options, stations, hours) -> str:
    what = json.dumps({"scenarios": [[s.id, s.epicentres, s.origin_text] for s in scenarios],
                       "bathymetry": os.path.abspath(os.fspath(bathymetry)), "region": region,
                       "options": options, "stations": [list(stations[0]), stations[1].tolist(),
                                                        stations[2].tolist()], "hours": hours}, sort_keys=True)
    return hashlib.sha256(what.encode()).hexdigest()


def _open_store(store, scenarios, bathymetry, region, options, stations, hours):
    """The store for this catalogue: a new one, or the one a run of the same
    catalogue, grid and options began. Raises ValueError for a store that
    holds another catalogue's results."""
    import zarr

    from . import Bathymetry

    fingerprint = _fingerprint(scenarios, bathymetry, region, options, stations, hours)
    if os.path.exists(os.path.join(os.fspath(store), ".zgroup")):
        root = zarr.open_group(os.fspath(store), mode="r+")
        if root.attrs.get("mox_catalogue") != fingerprint:
            raise ValueError(f"{store} holds the results of another catalogue, grid or options; "
                             "give a new store")
        return root
    grid = Bathymetry(bathymetry, region=region)
    lon, lat = grid._prepared.lon, grid._prepared.lat
    n, (names, slon, slat) = len(scenarios), stations
    root = zarr.open_group(os.fspath(store), mode="w")
    root.attrs.update({"Conventions": "CF-1.8", "title": "Tsunami travel times of a catalogue, from mox",
                       "bathymetry": os.fspath(bathymetry), "mox_catalogue": fingerprint,
                       "options": json.dumps(options)})
    _array(root, "scenario", np.array([s.id for s in scenarios], dtype=f"<U{ID_WIDTH}"), ["scenario"])
    _array(root, "origin_time", np.array([s.origin_text for s in scenarios], dtype="<U32"), ["scenario"])
    _array(root, "lat", lat, ["lat"], units="degrees_north", standard_name="latitude")
    _array(root, "lon", lon, ["lon"], units="degrees_east", standard_name="longitude")
    if hours:
        t = root.full("times", shape=(n, len(lat), len(lon)), chunks=(1, len(lat), len(lon)), dtype="f4",
                      fill_value=np.nan)
        t.attrs.update({"units": "hours"})
    else:
        t = root.full("times", shape=(n, len(lat), len(lon)), chunks=(1, len(lat), len(lon)), dtype="i2",
                      fill_value=SHORT_NAN)
        t.attrs.update({"units": "hours", "scale_factor": 1.0 / UNITS_PER_HOUR, "_FillValue": SHORT_NAN})
    t.attrs.update({"_ARRAY_DIMENSIONS": ["scenario", "lat", "lon"], "long_name": "tsunami travel time"})
    _array(root, "station", np.array(names, dtype=f"<U{max([1] + [len(x) for x in names])}"), ["station"])
    _array(root, "station_lon", slon, ["station"], units="degrees_east")
    _array(root, "station_lat", slat, ["station"], units="degrees_north")
    m = max(1, len(names))
    a = root.full("arrival_hours", shape=(n, len(names)), chunks=(1, m), dtype="f8", fill_value=np.nan)
    a.attrs.update({"_ARRAY_DIMENSIONS": ["scenario", "station"], "units": "hours"})
    u = root.full("arrival_utc", shape=(n, len(names)), chunks=(1, m), dtype=f"<U{UTC_WIDTH}", fill_value="")
    u.attrs.update({"_ARRAY_DIMENSIONS": ["scenario", "station"]})
    st = root.full("status", shape=(n,), chunks=(1,), dtype="i2", fill_value=-1)
    st.attrs.update({"_ARRAY_DIMENSIONS": ["scenario"]})
    msg = root.full("message", shape=(n,), chunks=(1,), dtype=f"<U{MESSAGE_WIDTH}", fill_value="")
    msg.attrs.update({"_ARRAY_DIMENSIONS": ["scenario"]})
    return root


def _array(root, name, values, dims, **attrs):
    a = root.array(name, values, chunks=max(1, len(values)))
    a.attrs.update({"_ARRAY_DIMENSIONS": dims, **attrs})
    return a


@dataclass
class CatalogueResult:
    """What a catalogue run did: the scenarios done now and before, and those
    that failed (id, mox's exit code, message)."""

    done: int = 0
    resumed: int = 0
    failed: list = field(default_factory=list)


def run_catalogue(catalogue, bathymetry, store, *, stations=None, scheduler=None, workers=None, region=None,
                  hours=False, progress=None, **options) -> CatalogueResult:
    """Runs every scenario of catalogue (a path or a list of Scenario) on the
    bathymetry file, into the zarr store (a directory path), on a dask cluster
    (scheduler: its address; None: a local cluster of workers processes,
    workers of them, one thread each). options are Bathymetry.travel_times's
    (substitute, min_depth, normalize, coast_tight). stations: a station file.
    progress: a callable (done, total) or None for a tqdm bar where tqdm is
    installed. Scenarios the store holds already are not computed again."""
    from dask.distributed import Client, LocalCluster, as_completed

    scenarios = read_catalogue(catalogue) if isinstance(catalogue, (str, os.PathLike)) else list(catalogue)
    if not scenarios:
        raise ValueError("the catalogue holds no scenario")
    stations = read_stations(stations) if stations else ([], np.zeros(0), np.zeros(0))
    region = tuple(float(v) for v in region) if region else None
    options = dict(options)
    options.setdefault("threads", 1)  # the workers are the parallelism
    root = _open_store(store, scenarios, bathymetry, region, options, stations, hours)
    status = root["status"][:]
    # Out of memory on one worker (99) or a stopped run (130) says nothing of
    # the scenario: a resumed run tries it again.
    todo = [k for k in range(len(scenarios)) if status[k] < 0 or status[k] in RETRIED]
    result = CatalogueResult(resumed=len(scenarios) - len(todo))
    result.failed = [(scenarios[k].id, int(status[k]), str(root["message"][k])) for k in range(len(scenarios))
                     if status[k] > 0 and status[k] not in RETRIED]
    bar = _progress_bar(progress, len(scenarios), result.resumed)
    if todo:
        cluster = None
        if scheduler is None:
            cluster = LocalCluster(n_workers=workers or 1, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        client = Client(scheduler if scheduler is not None else cluster)
        try:
            tasks = [_Task(k, scenarios[k], os.path.abspath(os.fspath(bathymetry)), region, options,
                           os.path.abspath(os.fspath(store)), stations, hours) for k in todo]
            futures = client.map(_run_task, tasks, pure=False, retries=2)
            for future in as_completed(futures):
                k, code, message = future.result()
                if code:
                    result.failed.append((scenarios[k].id, code, message))
                else:
                    result.done += 1
                bar(1)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    bar(None)
    _write_csv(root, os.path.join(os.fspath(store), "arrivals.csv"))
    return result


def _progress_bar(progress, total, done):
    if progress is not None:
        count = [done]

        def step(n):
            if n:
                count[0] += n
                progress(count[0], total)
        return step
    try:
        from tqdm import tqdm
    except ImportError:
        return lambda n: None
    bar = tqdm(total=total, initial=done, unit="scenario", file=sys.stderr, disable=not sys.stderr.isatty())

    def step(n):
        if n is None:
            bar.close()
        else:
            bar.update(n)
    return step


def _write_csv(root, path):
    ids, names = root["scenario"][:], root["station"][:]
    if not len(names):
        return
    hours, utc, status = root["arrival_hours"][:], root["arrival_utc"][:], root["status"][:]
    slon, slat = root["station_lon"][:], root["station_lat"][:]
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["scenario", "station", "lon", "lat", "hours", "utc"])
        for k, ident in enumerate(ids):
            if status[k] != 0:
                continue
            for j, name in enumerate(names):
                h = hours[k, j]
                w.writerow([ident, name, f"{slon[j]:g}", f"{slat[j]:g}", "" if np.isnan(h) else f"{h:.6f}",
                            utc[k, j]])


def main(argv=None) -> int:
    """mox_catalogue CATALOGUE BATHY -o STORE [-s STATIONS] [--scheduler ADDR] [--workers N] ..."""
    p = argparse.ArgumentParser(prog="mox_catalogue", description="Runs a catalogue of tsunami scenarios on a "
                                "dask cluster into one zarr store, resuming where an earlier run stopped.")
    p.add_argument("catalogue")
    p.add_argument("bathymetry")
    p.add_argument("-o", "--store", required=True, help="the zarr store (a directory)")
    p.add_argument("-s", "--stations", help="a station file, as mox_pick reads it")
    p.add_argument("--scheduler", help="a dask scheduler's address (default: a local cluster)")
    p.add_argument("--workers", type=int, default=None, help="local worker processes (default: 1)")
    p.add_argument("-R", "--region", help="w/e/s/n, as mox -R")
    p.add_argument("-S", "--substitute", help="[radius][/depth], as mox -S", nargs="?", const="")
    p.add_argument("-C", "--coast-tight", action="store_true", help="as mox -C")
    p.add_argument("-B", "--no-normalize", action="store_true", help="as mox -B")
    p.add_argument("--hours", action="store_true", help="float hours in place of 10-second units")
    from . import Error

    a = p.parse_args(argv)
    options = {"coast_tight": a.coast_tight, "normalize": not a.no_normalize}
    if a.substitute is not None:
        radius, _, depth = a.substitute.partition("/")
        options["substitute"] = float(radius) if radius else True
        if depth:
            options["min_depth"] = float(depth)
    started = time.monotonic()
    try:
        # As mox -R reads it: d:m:s and W or S too.
        region = list(_mox.read_region(a.region)) if a.region else None
        r = run_catalogue(a.catalogue, a.bathymetry, a.store, stations=a.stations, scheduler=a.scheduler,
                          workers=a.workers, region=region, hours=a.hours, **options)
    except (CatalogueError, ValueError, OSError) as e:
        print(f"mox_catalogue: {e}", file=sys.stderr)
        return 2
    except Error as e:  # the grid or the region, as mox says it
        print(e.message.strip(), file=sys.stderr)
        return e.code
    except KeyboardInterrupt:
        print("mox_catalogue: interrupted; run again to resume", file=sys.stderr)
        return 130
    for ident, code, message in r.failed:
        print(f"mox_catalogue: {ident}: {message.strip()} (exit code {code})", file=sys.stderr)
    print(f"mox_catalogue: {r.done} computed, {r.resumed} held already, {len(r.failed)} failed "
          f"in {time.monotonic() - started:.1f} s", file=sys.stderr)
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
