"""Arrival times at forecast points in milliseconds, from grids built once.

Travel time is reciprocal: the time from an epicentre to a station is the
time from the station to the epicentre. build_points computes, once, the
travel-time grid from each forecast point (the station as the source, moved
off land as mox -S moves an epicentre) on one prepared bathymetry, and
stores them together; ForecastPoints(store).arrivals(lon, lat) then samples
each point's grid at the epicentre as mox_pick samples a grid, which takes
microseconds per point, where a forward run takes the whole grid's time.
What the reciprocal times can be relied on for, against forward runs:
docs/forecast_points.md.

The store (zarr, readable with xarray.open_zarr), laid out as a catalogue's
(mox.catalogue), the scenarios being the stations:
    times (station, lat, lon)    float32 hours from the station, NaN where
                                 no front arrives, as mox writes them
    station, station_lon, station_lat   the station file's
    source_lon, source_lat       where each station's front started (moved
                                 off land or shallow water), moved_km how far
    points/<k>.b                 station k's grid as mox writes it, for
                                 readers without zarr (mox_serve --forecast)
    points/index.txt             the stations, line k for points/<k>.b, as
                                 mox_pick reads a station file
The attribute complete is set last: a store whose build was stopped is
refused, never read as a whole one.

    mox_eta build BATHY STATIONS -o STORE [-R w/e/s/n] [-S radius[/depth]] [-C] [-B]
    mox_eta query STORE LON LAT [-O mm/dd/yyyy/hh/mi[/ss]]
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time
import warnings
from dataclasses import dataclass

import numpy as np

from . import _mox
from .catalogue import clock_time, read_stations

# How the value at the epicentre was found, as mox.pick says it.
_HOW = ("interpolated", "nearest", "substitute", "not found")
_KM_PER_DEG = 111.31709  # mox_pick's


class ForecastError(ValueError):
    """A forecast-point store that cannot be built or read, or a query that
    cannot be answered; the message says which and why."""


def build_points(bathymetry, stations, store, *, region=None, substitute=True, min_depth=0.0, normalize=True,
                 coast_tight=False, progress=None) -> int:
    """Builds the travel-time grid from every station into a new store.

    bathymetry: a grid file's path (as mox.Bathymetry takes it), prepared
        once; region (w, e, s, n) as mox -R.
    stations: a station file (as mox_pick reads it), or (names, lon, lat).
    store: a directory that does not exist yet (or is empty).
    substitute, min_depth, normalize, coast_tight: as Bathymetry.travel_times,
        substitute True by default: a station on land or in shallow water
        starts its front from the nearest deep-enough node, as mox -S does.
    progress: a callable (done, total) or None.

    Returns the number of stations. Raises ForecastError for a store that
    exists, no station, or a station whose grid mox cannot compute (outside
    the grid, no water near it), naming the station with mox's message.
    """
    import zarr

    from . import Bathymetry, Error, write_grid

    if isinstance(stations, (str, os.PathLike)):
        names, slon, slat = read_stations(stations)
    else:
        names, slon, slat = stations
        names = list(names)
        slon, slat = np.asarray(slon, dtype=np.float64), np.asarray(slat, dtype=np.float64)
    if not len(names):
        raise ForecastError("no station to build a grid from")
    store = os.fspath(store)
    if os.path.exists(store) and (not os.path.isdir(store) or os.listdir(store)):
        raise ForecastError(f"{store} exists; give a new store")
    region = tuple(float(v) for v in region) if region else None
    options = {"substitute": substitute, "min_depth": min_depth, "normalize": bool(normalize),
               "coast_tight": bool(coast_tight)}
    grid = Bathymetry(bathymetry, region=region)
    lon, lat = grid._prepared.lon, grid._prepared.lat
    n = len(names)
    root = zarr.open_group(store, mode="w")
    root.attrs.update({"Conventions": "CF-1.8", "title": "Tsunami travel times from forecast points, from mox",
                       "bathymetry": os.fspath(bathymetry), "region": list(region) if region else None,
                       "options": json.dumps(options), "mox_header": list(grid._prepared.header),
                       "complete": False})
    _array(root, "lat", lat, ["lat"], units="degrees_north", standard_name="latitude")
    _array(root, "lon", lon, ["lon"], units="degrees_east", standard_name="longitude")
    _array(root, "station", np.array(names, dtype=f"<U{max([1] + [len(x) for x in names])}"), ["station"])
    _array(root, "station_lon", slon, ["station"], units="degrees_east")
    _array(root, "station_lat", slat, ["station"], units="degrees_north")
    t = root.full("times", shape=(n, len(lat), len(lon)), chunks=(1, len(lat), len(lon)), dtype="f4",
                  fill_value=np.nan)
    t.attrs.update({"_ARRAY_DIMENSIONS": ["station", "lat", "lon"], "units": "hours",
                    "long_name": "tsunami travel time from the station"})
    points = os.path.join(store, "points")
    os.makedirs(points)
    source_lon, source_lat, moved = np.empty(n), np.empty(n), np.empty(n)
    for k in range(n):
        try:
            with warnings.catch_warnings():
                # Every station moved off land would warn: moved_km records it.
                warnings.simplefilter("ignore")
                tt = grid.travel_times((slon[k], slat[k]), **options)
        except Error as e:
            raise ForecastError(f"station {names[k]} ({slon[k]:g}/{slat[k]:g}): {e.message.strip()}") from None
        t[k] = np.asarray(tt.times, dtype=np.float32)
        write_grid(os.path.join(points, f"{k}.b"), tt)
        source_lon[k], source_lat[k] = tt.epicentres[0]
        moved[k] = _moved_km(slon[k], slat[k], source_lon[k], source_lat[k])
        if progress:
            progress(k + 1, n)
    _array(root, "source_lon", source_lon, ["station"], units="degrees_east")
    _array(root, "source_lat", source_lat, ["station"], units="degrees_north")
    _array(root, "moved_km", moved, ["station"], units="km")
    # Line k names the station of points/<k>.b; repr reads back as the same double.
    with open(os.path.join(points, "index.txt"), "w") as f:
        f.write("# lon lat name: line k (from 0) is the station of <k>.b\n")
        for k in range(n):
            f.write(f"{float(slon[k])!r} {float(slat[k])!r} {names[k]}\n")
    root.attrs["complete"] = True
    return n


def _moved_km(lon1, lat1, lon2, lat2):
    # Great-circle distance on mox_pick's sphere (its km per degree).
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dl = math.radians(lon2 - lon1)
    c = math.sin(p1) * math.sin(p2) + math.cos(p1) * math.cos(p2) * math.cos(dl)
    return math.degrees(math.acos(max(-1.0, min(1.0, c)))) * _KM_PER_DEG


def _array(root, name, values, dims, **attrs):
    a = root.array(name, values, chunks=max(1, len(values)))
    a.attrs.update({"_ARRAY_DIMENSIONS": dims, **attrs})
    return a


@dataclass(frozen=True, eq=False)
class Arrivals:
    """The arrivals at every forecast point for one epicentre.

    station, station_lon, station_lat: the store's stations. hours: the
    travel time (NaN where none was found within 5 degrees of the epicentre
    on the station's grid). how: as mox.pick's ("interpolated"; "nearest"
    or "substitute" for an epicentre on a cell with land, whose time is a
    wet node's). distance_km: from the epicentre to the node whose time was
    used (0 when interpolated). utc: the clock times after the origin time
    ("" without one or without a time).
    """

    lon: float
    lat: float
    station: np.ndarray
    station_lon: np.ndarray
    station_lat: np.ndarray
    hours: np.ndarray
    how: np.ndarray
    distance_km: np.ndarray
    utc: list


class ForecastPoints:
    """A store of build_points, its grids read once and kept in memory.

    arrivals(lon, lat, origin=None) samples every station's grid at the
    epicentre: hours[k] is, bit for bit, mox.pick of station k's grid at the
    epicentre (what mox_pick prints from the grid that mox -E<station> -S
    writes).
    """

    def __init__(self, store):
        import zarr

        store = os.fspath(store)
        if not os.path.exists(os.path.join(store, ".zgroup")):
            raise ForecastError(f"{store} is no forecast-point store (build one with mox_eta build)")
        root = zarr.open_group(store, mode="r")
        if "mox_header" not in root.attrs:
            raise ForecastError(f"{store} is no forecast-point store (build one with mox_eta build)")
        if not root.attrs.get("complete"):
            raise ForecastError(f"{store} was not built to the end; build it again into a new store")
        self.store = store
        self.station = root["station"][:]
        self.station_lon = root["station_lon"][:]
        self.station_lat = root["station_lat"][:]
        self.source_lon = root["source_lon"][:]
        self.source_lat = root["source_lat"][:]
        self.moved_km = root["moved_km"][:]
        self.bathymetry = root.attrs.get("bathymetry", "")
        lat = root["lat"][:]
        self._stack = _mox.PickStack(tuple(root.attrs["mox_header"]), bool(len(lat) < 2 or lat[0] > lat[-1]))
        times = root["times"]
        for k in range(times.shape[0]):
            self._stack.add(np.ascontiguousarray(times[k], dtype=np.float32))

    def __len__(self) -> int:
        return len(self.station)

    def arrivals(self, lon, lat, origin=None) -> Arrivals:
        """The arrivals at every station for an epicentre at (lon, lat).

        lon, lat: degrees, numbers or texts as mox -E reads them (d:m:s, a
        trailing W or S). origin: None, an origin time as mox -O reads it
        ("mm/dd/yyyy/hh/mi[/ss]") or its fields (month, day, year, hour,
        minute, second), for the clock times.

        Raises ForecastError for an epicentre that is no number or lies
        outside the grid, or an origin time that mox -O refuses.
        """
        x, y = _coordinates(lon, lat)
        fields = _origin(origin)
        r = self._stack.sample(x, y)
        if not r["inside"]:
            raise ForecastError(f"the epicentre {x:g}/{y:g} lies outside the grid of the forecast points")
        hours = r["time"]
        return Arrivals(lon=x, lat=y, station=self.station, station_lon=self.station_lon,
                        station_lat=self.station_lat, hours=hours,
                        how=np.array([_HOW[k] for k in r["how"]], dtype=object), distance_km=r["distance"],
                        utc=[clock_time(fields, h) for h in hours])


def _coordinates(lon, lat):
    if isinstance(lon, str) or isinstance(lat, str):
        if "/" in f"{lon}{lat}":
            # mox -E's reader would take the first field and leave the rest unread.
            raise ForecastError(f"the epicentre must be a longitude and a latitude, not {lon}/{lat}")
        try:
            return _mox.read_epicenter(f"{lon}/{lat}")
        except Exception as e:
            raise ForecastError(f"the epicentre {lon}/{lat}: {getattr(e, 'message', str(e)).strip()}") from None
    try:
        x, y = float(lon), float(lat)
    except (TypeError, ValueError):
        raise ForecastError(f"the epicentre must be two numbers of degrees, not {lon!r}, {lat!r}") from None
    if not (math.isfinite(x) and math.isfinite(y)):
        raise ForecastError(f"the epicentre must be finite degrees, not {x:g}/{y:g}")
    return x, y


def _origin(origin):
    if origin is None or isinstance(origin, tuple):
        return origin
    try:
        return _mox.read_origin_time(str(origin))
    except Exception as e:
        raise ForecastError(f"the origin time {origin}: {getattr(e, 'message', str(e)).strip()}") from None


def main(argv=None) -> int:
    """mox_eta build BATHY STATIONS -o STORE ... | mox_eta query STORE LON LAT [-O ORIGIN]"""
    p = argparse.ArgumentParser(prog="mox_eta", description="Arrival times at forecast points from travel-time "
                                "grids built once from each point (travel time is reciprocal).")
    sub = p.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="build the grid from every station into a new store")
    b.add_argument("bathymetry")
    b.add_argument("stations", help="a station file, as mox_pick reads it")
    b.add_argument("-o", "--store", required=True, help="the new store (a directory)")
    b.add_argument("-R", "--region", help="w/e/s/n, as mox -R")
    b.add_argument("-S", "--substitute", default="", help="radius[/depth] of mox -S for stations on land "
                   "[5 degrees]; stations are always moved off land")
    b.add_argument("-C", "--coast-tight", action="store_true", help="as mox -C")
    b.add_argument("-B", "--no-normalize", action="store_true", help="as mox -B")
    q = sub.add_parser("query", help="the arrivals at every station for one epicentre")
    q.add_argument("store")
    q.add_argument("lon")
    q.add_argument("lat")
    q.add_argument("-O", "--origin", help="the origin time, mm/dd/yyyy/hh/mi[/ss] as mox -O")
    a = p.parse_args(argv)
    try:
        if a.command == "build":
            return _build(a)
        return _query(a)
    except (ForecastError, OSError) as e:
        print(f"mox_eta: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("mox_eta: interrupted", file=sys.stderr)
        return 130


def _build(a) -> int:
    from . import Error

    radius, _, depth = a.substitute.partition("/")
    try:
        substitute = float(radius) if radius else True
        min_depth = float(depth) if depth else 0.0
        region = [float(v) for v in a.region.split("/")] if a.region else None
    except ValueError:
        raise ForecastError("-S takes radius[/depth] and -R w/e/s/n, in numbers") from None
    started = time.monotonic()
    try:
        n = build_points(a.bathymetry, a.stations, a.store, region=region, substitute=substitute,
                         min_depth=min_depth, normalize=not a.no_normalize, coast_tight=a.coast_tight)
    except Error as e:
        raise ForecastError(e.message.strip()) from None
    print(f"mox_eta: {n} forecast points built into {a.store} in {time.monotonic() - started:.1f} s",
          file=sys.stderr)
    return 0


def _query(a) -> int:
    points = ForecastPoints(a.store)
    r = points.arrivals(a.lon, a.lat, a.origin)
    for name, hours, utc in zip(r.station, r.hours, r.utc):
        print(f"{name}\t{'NaN' if math.isnan(hours) else format(hours, 'g')}\t{utc}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
