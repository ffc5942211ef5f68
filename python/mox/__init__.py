"""Tsunami travel times: the engine of the programs mox and mox_pick.

For every ocean node of a bathymetry grid, travel_times computes when the
tsunami front from one or more epicentres arrives; pick samples those times
at stations. Both run the library that the programs run, so that the same
grid and options give the very numbers that mox writes and mox_pick prints.

    travel_times(depth, *, lon, lat, epicentres, ...)  -> TravelTimes
    pick(times, *, stations, ...)                      -> Picks
    read_grid(path) / write_grid(path, grid, ...)      native and netCDF grids
    open_bathymetry(path, *, region=None)              -> xarray.DataArray
    Bathymetry(path or depth, *, region=None)          a grid prepared once for many scenarios

Depths are in metres, negative below sea level; times in hours, NaN where no
front arrives. A DataArray with longitude and latitude coordinates may stand
for an array and its coordinates; the result is then a DataArray too.

Every failure that mox or mox_pick would end with raises Error, with the
program's exit code and exact message (with the warning it completes, as
mox prints both); what mox warns of and goes on is issued as MoxWarning
through Python's warnings; arguments of the wrong kind raise
TypeError, and arrays of the wrong shape or coordinates that are not evenly
spaced raise ValueError. Nothing in this module ends the interpreter, and
the computations release the GIL: scenarios in several threads run on
several cores, and travel_times(..., threads=2) puts two to one scenario.
"""

from __future__ import annotations

import datetime
import math
import numbers
import os
import re
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, field

import numpy as np

__all__ = [
    "Error",
    "MoxWarning",
    "TravelTimes",
    "Picks",
    "Grid",
    "travel_times",
    "pick",
    "read_grid",
    "write_grid",
    "open_bathymetry",
    "Bathymetry",
    "read_stations",
    "NETCDF",
]


class Error(RuntimeError):
    """A failure of mox's core, as the programs report it.

    code is the exit status that mox or mox_pick ends with, message the
    exact text that it prints on standard error (str() shows it without the
    surrounding blank lines).
    """

    def __init__(self, code: int, message: str):
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return self.message.strip()


class MoxWarning(UserWarning):
    """What mox prints as a warning and goes on: an epicentre moved to a
    substitute node, water that no front reaches (landlocked nodes), times
    beyond the range of 2-byte output. Issued with warnings.warn, so that a
    notebook shows it and warnings.simplefilter("error", mox.MoxWarning)
    turns it into an exception."""


from . import _mox  # noqa: E402  (Error first: the extension raises it)
from ._version import __version__  # noqa: E402  (made by CMake from project())

#: Whether this build reads and writes netCDF grids (netCDF-C was found).
NETCDF: bool = _mox.netcdf

_REGISTRATIONS = {"gridline": 0, "pixel": 1, "auto": -1}
_LON_NAMES = ("lon", "longitude", "x")
_LAT_NAMES = ("lat", "latitude", "y")
_DEFAULT_SEARCH_RADIUS = _mox.default_search_radius  # degrees, as mox -S
_HOW = ("interpolated", "nearest", "substitute", "not found")


class _Result(type):
    """The results' metaclass: help() lists their own methods, not what
    @dataclass generates (__init__, __setattr__, the table of fields): results
    are made by the module's functions, and their docstrings say their fields."""

    def __dir__(cls):
        return sorted(n for n in super().__dir__() if not n.startswith("_") and callable(getattr(cls, n, None)))

    @property
    def __signature__(cls):
        import inspect

        sig = inspect.signature(cls.__init__)
        public = [p for n, p in sig.parameters.items() if n != "self" and not n.startswith("_")]
        return sig.replace(parameters=public, return_annotation=inspect.Signature.empty)


# eq=False: results hold arrays, whose == is no truth value; they compare
# (and hash) by identity.
@dataclass(frozen=True, eq=False)
class TravelTimes(metaclass=_Result):
    """What one scenario gives, as mox writes and reports it.

    times: float32 hours, NaN where no front arrives, of the loaded grid's
    shape, rows in the order of lat. lon, lat: the nodes' coordinates, the
    longitudes those the written file records (a grid reaching past 360 is
    moved a turn west). epicentres: the (lon, lat) the front started from,
    shifted onto the grid or moved by substitute. rate: the near-source rate
    in s/km that mox records in the file's remark. registration: "gridline"
    or "pixel". normalized: scaled as mox does unless -B. unreached: the
    ocean nodes that no front reaches (landlocked water, which mox warns of).
    origin_time: the earthquake's origin time (numpy.datetime64, UTC) as
    travel_times was given it, or None; pick gives clock times from it.
    """

    times: np.ndarray
    lon: np.ndarray
    lat: np.ndarray
    epicentres: list
    rate: float
    registration: str
    normalized: bool
    unreached: int
    _header: tuple = field(repr=False, compare=False)
    origin_time: object = None

    def to_xarray(self, lon_name: str = "lon", lat_name: str = "lat"):
        """The times as an xarray.DataArray with CF attributes."""
        return _times_dataarray(self, lon_name, lat_name)

    def __repr__(self) -> str:
        return (
            f"TravelTimes({self.times.shape[0]} x {self.times.shape[1]} {self.registration} nodes, "
            f"lon {self.lon[0]:g} to {self.lon[-1]:g}, lat {self.lat[0]:g} to {self.lat[-1]:g}, "
            f"epicentres {self.epicentres}, rate {self.rate:g} s/km"
            + (f", origin {_origin_text(self.origin_time)} UTC" if self.origin_time is not None else "") + ")"
        )


@dataclass(frozen=True, eq=False)
class Picks(metaclass=_Result):
    """Travel times sampled at stations, one entry per station given.

    lon, lat: the position mox_pick prints (the station's, its longitude
    moved onto the grid, or the nearest node with a time that stood in for
    it). time: hours (NaN when none was found within 5 degrees). distance:
    km from the station to the node whose time was used (0 when
    interpolated). how: "interpolated", "nearest", "substitute", "not found",
    or "outside" for a station outside the grid, which mox_pick skips.
    inside: which stations lie on the grid. name: the stations' names
    (None when they were given as pairs). station_lon, station_lat: the
    stations' positions as given, longitudes in their own convention.
    clock_time: UTC arrival times (numpy.datetime64 to the second, NaT where
    no front arrives), or None without an origin time.
    """

    lon: np.ndarray
    lat: np.ndarray
    time: np.ndarray
    distance: np.ndarray
    how: np.ndarray
    inside: np.ndarray
    name: np.ndarray = None
    station_lon: np.ndarray = None
    station_lat: np.ndarray = None
    clock_time: np.ndarray = None

    def to_dataframe(self, distance: bool = False):
        """The picks as a pandas DataFrame, a row per station in the order
        given: name (where the stations had names), lon and lat as given,
        hours, distance_km (with distance) and clock_time_utc (with an origin
        time)."""
        try:
            import pandas
        except ImportError as e:  # pragma: no cover - depends on the machine
            raise ImportError("to_dataframe needs pandas (Debian: apt-get install python3-pandas)") from e
        return pandas.DataFrame(_table_columns(self, distance))

    def __repr__(self) -> str:
        found = int(np.count_nonzero(~np.isnan(self.time)))
        return (f"Picks({len(self.time)} stations, {found} with a time"
                + (", named" if self.name is not None else "")
                + (", with clock times" if self.clock_time is not None else "") + ")")


@dataclass(frozen=True, eq=False)
class Grid(metaclass=_Result):
    """A grid file as the programs read it: values (float32, rows from the
    north), the nodes' lon and lat, "gridline" or "pixel" registration,
    times (whether the values are travel times in hours, as mox_pick reads
    them), and the native header's texts (empty for netCDF)."""

    values: np.ndarray
    lon: np.ndarray
    lat: np.ndarray
    registration: str
    times: bool
    z_units: str = ""
    title: str = ""
    remark: str = ""
    command: str = ""
    _header: tuple = field(default=(), repr=False, compare=False)

    def to_xarray(self):
        """The grid as an xarray.DataArray (dims lat, lon)."""
        xr = _xarray()
        attrs = {"node_offset": _REGISTRATIONS[self.registration]}
        if self.z_units:
            attrs["units"] = self.z_units
        for name in ("title", "remark"):
            if getattr(self, name):
                attrs[name] = getattr(self, name)
        attrs["grid_mapping"] = "spatial_ref"
        coords = _coords(xr, self.lon, self.lat, "lon", "lat")
        coords["spatial_ref"] = _spatial_ref(xr)
        return xr.DataArray(self.values, coords=coords, dims=("lat", "lon"), attrs=attrs)


def travel_times(depth, *, lon=None, lat=None, epicentres, registration="auto", substitute=None,
                 min_depth=0.0, normalize=True, region=None, coast_tight=False, threads=1, origin_time=None,
                 progress=None, layout="auto"):
    """Tsunami travel times in hours from one or more epicentres, as mox computes them.

    depth: 2-D array of depths in metres, negative below sea level (NaN or
        >= 0 is land), rows along lat, columns along lon: any real dtype,
        taken as float32 as mox takes a grid file's values; or an
        xarray.DataArray with longitude and latitude coordinates, which then
        give lon and lat (the result is then a DataArray).
    lon, lat: the nodes' coordinates in degrees, evenly spaced; longitudes
        increase, latitudes may run either way (rows north first or south
        first).
    epicentres: one (lon, lat) pair, or a sequence of them (several
        epicentres start the front together, as mox -e).
    registration: "auto" (the default: the rule mox applies to a netCDF
        grid's coordinates, cell centres when both axes lie half an
        increment off its multiples, as GEBCO's do, else nodes), "gridline"
        (the coordinates are nodes) or "pixel" (cell centres). A DataArray's
        node_offset attribute, where present, decides instead.
    substitute: None (an epicentre on land or in water shallower than
        min_depth fails, as without -S), True (search within 5 degrees), a
        radius in degrees, or a (radius, min_depth) pair: -S<radius>/<depth>.
    min_depth: metres, <= 0: an epicentre in shallower water is moved to
        the nearest node deeper than this (with substitute).
    normalize: True (the default) scales the times by the stencil's bias
        factor, as mox does unless -B, so that a call with the defaults
        gives mox's numbers; False gives mox -B's times.
    region: (w, e, s, n) as mox -R: only that part of the grid is loaded,
        its bounds moved onto nodes, across the seam of a global grid.
    coast_tight: True blocks also the links whose straight segment meets
        land (a land node, or the wall between two neighbouring land nodes),
        as mox -C; False (the default) is mox's default.
    threads: 1 (the default) or 2, as mox -x: with 2 a second thread
        computes link times ahead of the front, and the times are the same
        bit for bit. One is the default so that scenarios run in threads of
        their own take a core each.
    origin_time: the earthquake's origin time in UTC, as mox -O: a
        datetime (one with a time zone is converted to UTC), a
        numpy.datetime64 or pandas.Timestamp, an ISO 8601 text
        ("2011-03-11 05:46:24") or mox's "mm/dd/yyyy/hh/mi[/ss]". pick then
        gives UTC arrival times. It changes no time.
    progress: None, a callable given the share of the ocean nodes taken (0
        to 1) about a thousand times a run (returning False stops the run
        with Error 130; an exception it raises stops it and is raised), or
        True for a tqdm bar where tqdm is installed. Ctrl-C stops a run
        within a fraction of a second and raises KeyboardInterrupt, with or
        without progress.
    layout: "auto" (the default: compact only where the ordinary run would
        not fit in the memory at hand), "compact" (4 bytes a node, slower)
        or "ordinary" (8 bytes a node), as mox -M; the times are the same
        bit for bit.

    Returns a TravelTimes (times, lon, lat, epicentres as placed, rate in
    s/km, unreached nodes), or for a DataArray a DataArray with the same
    coordinate names, units "hours" and the epicentres, rate and unreached
    nodes in its attributes. What mox prints as a warning (an epicentre
    moved, landlocked water) is issued as a MoxWarning.

    Raises Error with mox's exit code and message (19 epicentre outside the
    grid, 20 on land, 21 no substitute found, 9 region outside the grid, 6
    bad substitute values, 2 no epicentre), TypeError for arrays of no real
    numbers, ValueError for wrong shapes, uneven coordinates or threads
    other than 1 or 2.
    """
    grid = _grid_argument(depth, lon, lat, registration, "depth")
    origin = _origin_time(origin_time)
    src = _epicentres(epicentres)
    subst, radius, deepest = _substitution(substitute, min_depth)
    r = _mox.travel_times(grid.values, grid.header, grid.north_first, grid.name, src_lon=list(src[:, 0]),
                          src_lat=list(src[:, 1]), substitute=subst, search_radius=radius, min_depth=deepest,
                          switches={"normalize": bool(normalize), "coast_tight": bool(coast_tight)},
                          threads=_threads(threads), region=_region(region), progress=_progress(progress),
                          layout=str(layout))
    _warn(r["warnings"])
    return _travel_times_result(r, normalize, grid, origin)


def _travel_times_result(r, normalize, grid, origin):
    result = TravelTimes(times=r["times"], lon=r["lon"], lat=r["lat"],
                         epicentres=list(zip(r["src_lon"], r["src_lat"])), rate=r["rate"],
                         registration="pixel" if r["header"][2] else "gridline", normalized=bool(normalize),
                         unreached=r["unreached"], _header=r["header"], origin_time=origin)
    if grid is not None and grid.dataarray is not None:
        return result.to_xarray(grid.lon_name, grid.lat_name)
    return result


def pick(times, *, lon=None, lat=None, stations, registration="auto", origin_time=None, distance=False):
    """Travel times at stations, as mox_pick samples a travel-time grid.

    times: a TravelTimes, a DataArray of travel times (as travel_times
        returns, or as xarray opens a file that mox wrote), or a 2-D array
        of hours with its lon and lat (and registration, as for
        travel_times: "auto" by default). Times that xarray decoded as
        durations (timedelta64, from units "hours") are taken as durations
        and converted to hours exactly; any other dtype that is no real
        number raises TypeError.
    stations: (lon, lat) of one station, or a sequence or (n, 2) array of
        them (none: an empty Picks); or a table of stations: a pandas
        DataFrame, or a list of records (dicts), with columns lon, lat and
        optionally name, such as read_stations returns.
    origin_time: the origin time (as for travel_times) from which UTC
        arrival times are given; by default that of the travel times (a
        TravelTimes', or a DataArray's origin_time attribute).
    distance: whether a table returned holds distance_km.

    Inside a cell whose four corners have times the time is interpolated;
    with a dry corner it is the nearest node's; at a dry node, the nearest
    node with a time within 5 degrees stands in (its position is then
    given). Returns Picks; mox_pick prints lon, lat, time and distance with
    %lg for each station inside the grid. For a table of stations it returns
    a table of the same kind (a DataFrame, or a list of dicts), a row per
    station in the order given: name, lon and lat as given (a station at
    -155.06 stays there on a grid of 0 to 360), hours (NaN where no time
    was found or outside the grid), distance_km, and clock_time_utc with
    an origin time: origin plus hours, rounded to the second, as mox_serve
    gives it.
    """
    if isinstance(times, TravelTimes):
        values, header, north_first = _float32(times.times), times._header, _north_first(times.lat)
        carried = times.origin_time
    else:
        grid = _grid_argument(times, lon, lat, registration, "times", durations=True)
        values, header, north_first = grid.values, grid.header, grid.north_first
        carried = times.attrs.get("origin_time") if grid.dataarray is not None else None
    origin = _origin_time(origin_time if origin_time is not None else carried)
    kind, names, stations = _station_table(stations)
    st = np.asarray(stations, dtype=np.float64)
    if (st.ndim == 1 and st.size == 2) or st.size == 0:
        st = st.reshape(-1, 2)
    if st.ndim != 2 or st.shape[1] != 2:
        raise ValueError(f"stations must be (lon, lat) pairs, an array of shape (n, 2), not of shape {st.shape}")
    r = _mox.pick(values, header, north_first, np.ascontiguousarray(st[:, 0]), np.ascontiguousarray(st[:, 1]))
    how = np.array([_HOW[k] if k >= 0 else "outside" for k in r["how"]], dtype=object)
    picks = Picks(lon=r["lon"], lat=r["lat"], time=r["time"], distance=r["distance"], how=how, inside=r["inside"],
                  name=names, station_lon=st[:, 0].copy(), station_lat=st[:, 1].copy(),
                  clock_time=None if origin is None else _clock_times(origin, r["time"]))
    if kind == "dataframe":
        return picks.to_dataframe(distance)
    if kind == "records":
        columns = _table_columns(picks, distance)
        return [dict(zip(columns, row)) for row in zip(*columns.values())]
    return picks


def read_grid(path, *, region=None, times=None) -> Grid:
    """Reads a grid file as the programs read it.

    path: a native grid (2-byte integers when the name ends in .i2, else
        4-byte floats) or a netCDF grid (name.nc or .grd, optionally
        name.nc?variable), as mox and mox_pick name them.
    region: (w, e, s, n) loads that part as mox -R does.
    times: True reads travel times as mox_pick does (a .i2 grid's 10-second
        units become hours), False bathymetry as mox does (a .i2 grid in
        metres); None decides by the native header's units ("hours" or
        "deca-seconds" as mox writes them).

    Raises Error with the programs' codes and messages (17 cannot open, 18
    cannot read, 9 region outside the grid).
    """
    flag = -1 if times is None else int(bool(times))
    r = _mox.read_grid(os.fspath(path), flag, _region(region))
    return Grid(values=r["values"], lon=r["lon"], lat=r["lat"],
                registration="pixel" if r["header"][2] else "gridline", times=r["times"], z_units=r["z_units"],
                title=r["title"], remark=r["remark"], command=r["command"], _header=r["header"])


def write_grid(path, grid, *, lon=None, lat=None, registration="auto", z_units="", title="", remark=""):
    """Writes a grid file that the programs read.

    grid: a TravelTimes (or a DataArray that travel_times returned) is
        written as mox writes travel times: 4-byte float hours, 2-byte
        10-second units for a name ending in .i2 (mox -I), or a CF netCDF-4
        grid for a name ending in .nc, with mox's title and remark (the
        epicentres, the origin time as mox -O records it, and the rate). A Grid of travel times (read_grid's times) is
        written as a native grid in those units, with its texts. Any other
        grid (a Grid, a DataArray, or a 2-D array with its lon and lat) is
        written as a native grid: 4-byte floats, or for .i2 2-byte integers
        (rounded; NaN as 32767), with z_units, title and remark; netCDF
        files of other grids are written with xarray (DataArray.to_netcdf).
        registration applies to lon and lat as for travel_times ("auto" by
        default); durations (timedelta64) are written as hours.

    Note that xarray decodes a variable in "hours" as timedelta64 unless it
    is opened with decode_timedelta=False.
    """
    path = os.fspath(path)
    if _is_dataarray(grid) and "epicentre_lon" in grid.attrs:
        g = _grid_argument(grid, None, None, registration, "times", durations=True)
        src_lon, src_lat = np.atleast_1d(grid.attrs["epicentre_lon"]), np.atleast_1d(grid.attrs["epicentre_lat"])
        _warn(_mox.write_times(path, g.values, g.header, g.north_first, list(src_lon), list(src_lat),
                               float(grid.attrs["source_rate"]), ["mox.travel_times"],
                               _origin_fields(_origin_time(grid.attrs.get("origin_time")))))
        return
    if isinstance(grid, TravelTimes):
        _warn(_mox.write_times(path, _float32(grid.times), grid._header, _north_first(grid.lat),
                               [e[0] for e in grid.epicentres], [e[1] for e in grid.epicentres], grid.rate,
                               ["mox.travel_times"], _origin_fields(grid.origin_time)))
        return
    if path.endswith(".nc"):
        raise ValueError(f"{path}: mox writes netCDF travel times only (a TravelTimes); write other grids "
                         "with xarray's DataArray.to_netcdf")
    if isinstance(grid, Grid):
        header, values, north_first, times = grid._header, _float32(grid.values), True, grid.times
        z_units, title, remark = z_units or grid.z_units, title or grid.title, remark or grid.remark
    else:
        g = _grid_argument(grid, lon, lat, registration, "grid", durations=True)
        header, values, north_first, times = g.header, g.values, g.north_first, False
    _mox.write_native(path, values, header, north_first, times, z_units, title, remark)


def open_bathymetry(path, *, region=None):
    """A bathymetry grid as an xarray.DataArray, read as mox reads it.

    path: a netCDF grid (GEBCO, ETOPO, GMT's; name.nc?variable chooses the
        variable) or a native grid, as mox names them; region (w, e, s, n)
        loads that part as mox -R does, its bounds moved onto nodes.

    The values and coordinates are those mox computes with (read by its own
    reader, not by xarray's decoding), the registration in the attribute
    node_offset, so that travel_times on the DataArray gives mox's numbers.
    Dims are ("lat", "lon"), rows from the north.
    """
    g = read_grid(path, region=region, times=False)
    da = g.to_xarray()
    da.name = "elevation"
    da.attrs.setdefault("units", "m")
    da.attrs["source"] = os.fspath(path)
    return da


def read_stations(path) -> list:
    """Stations with their names from a file, for pick: a list of dicts
    with name, lon and lat (pandas.DataFrame(read_stations(path)) makes a
    table of it).

    path: a station file as mox_pick reads it (a line a station: lon lat
        and the rest of the line, its name; fields separated by blanks or a
        comma; lines starting with '>' or '#' skipped; CRLF line ends;
        coordinates as mox_pick reads them, 30:15W among them), or a CSV
        file whose first line is a header naming name, lon and lat columns
        (lat first or more columns are fine).

    A line of the station file without coordinates is skipped with a
    MoxWarning, as mox_pick skips it with its message. Raises Error (code
    17) when the file cannot be opened, ValueError for a CSV row whose
    coordinates are no numbers.
    """
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            first = f.readline().decode("utf-8", "replace")
    except OSError:
        first = ""  # mox_pick's reader says what it says of a file it cannot open
    header = [c.strip().strip('"').lower() for c in first.strip("\r\n").split(",")]
    if "lon" in header and "lat" in header:
        return _read_csv_stations(path)
    r = _mox.read_stations(path)
    _warn(r["warnings"])
    return [{"name": n, "lon": x, "lat": y} for n, x, y in zip(r["name"], r["lon"], r["lat"])]


# ---------------------------------------------------------------------------


class Bathymetry:
    """A bathymetry read and prepared once, for many scenarios.

    Bathymetry(depth, *, lon=None, lat=None, registration="auto", region=None)

    depth: a grid file's path (as read_grid names it: native, or netCDF as
        name.nc[?variable]), or depths as travel_times takes them (an array
        with lon and lat, or an xarray.DataArray).
    region: (w, e, s, n) as mox -R: only that part is loaded, once.

    The depths are loaded and their slowness computed once and then only
    read: travel_times and pick run any number of scenarios on it, in
    threads side by side too (each holds only its own node states and
    times), and each gives the very numbers of mox.travel_times on the same
    grid and region, and of mox.
    """

    def __init__(self, depth, *, lon=None, lat=None, registration="auto", region=None):
        if isinstance(depth, (str, os.PathLike)):
            self._grid = None
            self._prepared = _mox.PreparedBathymetry(os.fspath(depth), _region(region))
        else:
            self._grid = _grid_argument(depth, lon, lat, registration, "depth")
            g = self._grid
            self._prepared = _mox.PreparedBathymetry(g.values, g.header, g.north_first, g.name, _region(region))

    def travel_times(self, epicentres, *, substitute=None, min_depth=0.0, normalize=True, coast_tight=False,
                     threads=1, origin_time=None, progress=None, layout="auto"):
        """Travel times from epicentres, as mox.travel_times computes them on this grid and region.

        The keywords are travel_times's; the region is the bathymetry's own.
        Returns a TravelTimes, or a DataArray when the depths were one.
        """
        origin = _origin_time(origin_time)
        src = _epicentres(epicentres)
        subst, radius, deepest = _substitution(substitute, min_depth)
        r = self._prepared.travel_times(src_lon=list(src[:, 0]), src_lat=list(src[:, 1]), substitute=subst,
                                        search_radius=radius, min_depth=deepest,
                                        switches={"normalize": bool(normalize), "coast_tight": bool(coast_tight)},
                                        threads=_threads(threads), progress=_progress(progress),
                                        layout=str(layout))
        _warn(r["warnings"])
        return _travel_times_result(r, normalize, self._grid, origin)

    def pick(self, stations, epicentres, **options):
        """The travel times from epicentres at stations: pick(self.travel_times(epicentres, **options), stations=stations)."""
        return pick(self.travel_times(epicentres, **options), stations=stations)


@dataclass
class _GridArgument:
    values: np.ndarray
    lon: np.ndarray
    lat: np.ndarray
    header: tuple
    north_first: bool
    name: str
    dataarray: object = None
    lon_name: str = "lon"
    lat_name: str = "lat"


def _is_dataarray(x) -> bool:
    return type(x).__name__ == "DataArray" and type(x).__module__.startswith("xarray")


def _xarray():
    try:
        import xarray
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("this needs xarray (Debian: apt-get install python3-xarray)") from e
    return xarray


def _coords(xr, lon, lat, lon_name, lat_name):
    return {
        lat_name: xr.Variable(lat_name, lat, {"units": "degrees_north", "long_name": "latitude",
                                              "standard_name": "latitude", "axis": "Y"}),
        lon_name: xr.Variable(lon_name, lon, {"units": "degrees_east", "long_name": "longitude",
                                              "standard_name": "longitude", "axis": "X"}),
    }


def _real_array(x, what: str, ndim: int, durations: bool = False) -> np.ndarray:
    a = np.asarray(x)
    # numpy counts timedelta64 among the integers: its raw counts (nanoseconds,
    # as xarray decodes "hours") would pass for hours.
    if a.dtype.kind == "m":
        if not durations:
            raise TypeError(f"{what} must hold real numbers (an integer or floating dtype), not durations ({a.dtype})")
        # Exact for every float32 hour: the count of units is converted, not
        # rounded to whole units first; NaT and masked values become NaN.
        a = np.ma.filled(np.ma.asarray(x) / np.timedelta64(1, "h"), np.nan)
        x = a
    if a.dtype == np.bool_ or not (np.issubdtype(a.dtype, np.floating) or np.issubdtype(a.dtype, np.integer)):
        raise TypeError(f"{what} must hold real numbers (an integer or floating dtype), not {a.dtype}")
    if np.ma.is_masked(x):
        # Masked nodes have no value (netCDF4 masks a variable's _FillValue),
        # which mox reads as NaN; asarray alone would keep what lies beneath.
        a = np.ma.filled(x.astype(np.result_type(a.dtype, np.float32)), np.nan)
    if a.ndim != ndim:
        raise ValueError(f"{what} must be {ndim}-D, not of shape {a.shape}")
    return a


def _dataarray_axes(da):
    """The names of the longitude and latitude dimensions of a 2-D DataArray."""
    if da.ndim != 2:
        raise ValueError(f"the DataArray must be 2-D, not of dims {da.dims}")

    def find(names, units):
        for d in da.dims:
            c = da.coords.get(d)
            attrs = c.attrs if c is not None else {}
            if str(d).lower() in names or attrs.get("units") in units or attrs.get("standard_name") in names:
                return d
        return None

    lon_name = find(_LON_NAMES + ("longitude",), ("degrees_east", "degree_east"))
    lat_name = find(_LAT_NAMES + ("latitude",), ("degrees_north", "degree_north"))
    if lon_name is None or lat_name is None or lon_name == lat_name:
        raise ValueError(f"the DataArray needs longitude and latitude dimensions (such as lon and lat), not {da.dims}")
    if lon_name not in da.coords or lat_name not in da.coords:
        raise ValueError("the DataArray needs coordinate values for its longitude and latitude dimensions")
    return lon_name, lat_name


def _grid_argument(values, lon, lat, registration, what, durations=False) -> _GridArgument:
    dataarray, lon_name, lat_name = None, "lon", "lat"
    node_offset = _registration(registration)
    name = what
    if _is_dataarray(values):
        if lon is not None or lat is not None:
            raise TypeError("lon and lat come from the DataArray's coordinates: give neither")
        values = _geographic(values)
        dataarray = values
        lon_name, lat_name = _dataarray_axes(values)
        lon, lat = values.coords[lon_name].values, values.coords[lat_name].values
        if "node_offset" in values.attrs:
            node_offset = 1 if int(values.attrs["node_offset"]) == 1 else 0
        name = str(values.name) if values.name is not None else what
        values = values.transpose(lat_name, lon_name).values
    elif lon is None or lat is None:
        raise TypeError(f"{what} needs its lon and lat coordinates")
    a = _real_array(values, what, 2, durations)
    x = _real_array(lon, "lon", 1)
    y = _real_array(lat, "lat", 1)
    if a.shape != (y.size, x.size):
        raise ValueError(f"{what} has shape {a.shape}, but lat and lon give ({y.size}, {x.size})")
    _check_degrees(x, y)
    single = x.dtype == np.float32 and y.dtype == np.float32
    header, north_first = _mox.grid_header(np.ascontiguousarray(x, dtype=np.float64),
                                           np.ascontiguousarray(y, dtype=np.float64), node_offset, single)
    return _GridArgument(values=_float32(a), lon=x, lat=y, header=header,
                         north_first=north_first, name=name, dataarray=dataarray, lon_name=lon_name,
                         lat_name=lat_name)


# WGS 84 (EPSG:4326) as GDAL writes it, for the grid mapping of results:
# mox's coordinates are geographic degrees on it.
_WGS84_WKT = (
    'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],'
    'AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],'
    'UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],'
    'AUTHORITY["EPSG","4326"]]'
)
_GEOGRAPHIC_WKT = ("GEOGCS", "GEOGCRS", "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS")


def _grid_mapping(da):
    """The CF grid mapping variable of a DataArray (its grid_mapping
    attribute's, as xarray keeps it in attrs or encoding, or rioxarray's
    spatial_ref, or crs), or None."""
    name = da.attrs.get("grid_mapping", da.encoding.get("grid_mapping"))
    names = [str(name).split(":")[0].strip()] if name else ["spatial_ref", "crs"]
    for n in names:
        if n in da.coords:
            return da.coords[n]
    return None


def _geographic(da):
    """The DataArray as mox takes it: a rioxarray raster's one band, in
    geographic coordinates. mox's coordinates are degrees of longitude and
    latitude; metres of a projection would be taken as degrees, and every
    time would be wrong, so a projected CRS is refused."""
    if "band" in da.dims and da.ndim == 3:
        if da.sizes["band"] != 1:
            raise ValueError(f"the DataArray has {da.sizes['band']} bands; give the band of depths, "
                             "such as da.sel(band=1)")
        da = da.isel(band=0, drop=True)
    gm = _grid_mapping(da)
    if gm is None:
        return da
    mapping = str(gm.attrs.get("grid_mapping_name", "")).strip()
    if mapping and mapping != "latitude_longitude":
        raise ValueError(f"the DataArray's coordinates are projected (grid_mapping_name {mapping!r} of "
                         f"{gm.name!r}); mox needs longitude and latitude in degrees: reproject it to "
                         "EPSG:4326 first (rioxarray: da.rio.reproject('EPSG:4326'))")
    wkt = str(gm.attrs.get("crs_wkt", gm.attrs.get("spatial_ref", ""))).strip()
    if wkt:
        kind = wkt.split("[", 1)[0].strip().upper()
        if kind not in _GEOGRAPHIC_WKT:
            raise ValueError(f"the DataArray's coordinate system is not geographic ({kind or 'unknown'} in the "
                             f"crs_wkt of {gm.name!r}); mox needs longitude and latitude in degrees: reproject it "
                             "to EPSG:4326 first (rioxarray: da.rio.reproject('EPSG:4326'))")
    return da


def _check_degrees(lon, lat) -> None:
    """Coordinates that cannot be degrees are those of a projection (metres),
    whatever the array says."""
    if lon.size and np.nanmax(np.abs(lon)) > 720:
        raise ValueError(f"lon reaches {np.nanmax(np.abs(lon)):g}, which no longitude in degrees does: projected "
                         "coordinates (metres)? mox needs longitude and latitude in degrees")
    if lat.size and np.nanmax(np.abs(lat)) > 90:
        raise ValueError(f"lat reaches {np.nanmax(np.abs(lat)):g}, beyond the poles: projected coordinates "
                         "(metres)? mox needs longitude and latitude in degrees")


def _read_csv_stations(path) -> list:
    import csv

    stations = []
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.DictReader(f)
        rows.fieldnames = [c.strip().lower() for c in rows.fieldnames]
        for k, row in enumerate(rows, start=2):
            try:
                x, y = float(row["lon"]), float(row["lat"])
            except (TypeError, ValueError):
                raise ValueError(f"{path}, line {k}: lon and lat must be numbers, not "
                                 f"{row['lon']!r} and {row['lat']!r}") from None
            stations.append({"name": (row.get("name") or "").strip(), "lon": x, "lat": y})
    return stations


def _station_table(stations):
    """Stations as pick takes them: (kind, names, (n, 2) pairs), kind being
    "dataframe" or "records" for a table, else None (names None)."""
    if type(stations).__name__ == "DataFrame" and type(stations).__module__.startswith("pandas"):
        missing = [c for c in ("lon", "lat") if c not in stations.columns]
        if missing:
            raise ValueError(f"the stations' DataFrame needs columns lon and lat (and name); it has no {missing}")
        names = stations["name"].astype(str).to_numpy(dtype=object) if "name" in stations.columns else None
        pairs = np.column_stack([_real_array(stations["lon"].to_numpy(), "the stations' lon", 1),
                                 _real_array(stations["lat"].to_numpy(), "the stations' lat", 1)])
        return "dataframe", names, pairs.reshape(-1, 2)
    if isinstance(stations, (list, tuple)) and stations and all(isinstance(s, Mapping) for s in stations):
        pairs, names = [], []
        for k, s in enumerate(stations):
            if "lon" not in s or "lat" not in s:
                raise ValueError(f"station {k} ({s!r}) needs lon and lat")
            pairs.append((s["lon"], s["lat"]))
            names.append(str(s.get("name", "")))
        try:
            pairs = np.asarray(pairs, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError("the stations' lon and lat must be numbers") from None
        return "records", np.array(names, dtype=object), pairs
    if isinstance(stations, (list, tuple)) and any(isinstance(s, Mapping) for s in stations):
        raise TypeError("stations must all be records (dicts with lon, lat and name) or all (lon, lat) pairs")
    return None, None, stations


def _table_columns(picks, distance) -> dict:
    columns = {}
    if picks.name is not None:
        columns["name"] = list(picks.name)
    given_lon = picks.station_lon if picks.station_lon is not None else picks.lon
    given_lat = picks.station_lat if picks.station_lat is not None else picks.lat
    columns["lon"] = given_lon
    columns["lat"] = given_lat
    columns["hours"] = picks.time
    if distance:
        columns["distance_km"] = picks.distance
    if picks.clock_time is not None:
        columns["clock_time_utc"] = picks.clock_time
    return columns


_MOX_ORIGIN = re.compile(r"^\s*(\d+)/(\d+)/(\d+)/(\d+)/(\d+)(?:/([0-9.]+))?\s*$")


def _origin_time(origin):
    """An origin time as numpy.datetime64 (microseconds, UTC), or None."""
    if origin is None:
        return None
    if isinstance(origin, str):
        m = _MOX_ORIGIN.match(origin)
        if m:
            month, day, year, hour, minute = (int(v) for v in m.groups()[:5])
            second = float(m.group(6) or 0)
            # mox -O's ranges; a day past the month's end counts on into the next, as mox_serve counts it.
            if not (1 <= month <= 12 and 1 <= day <= 31 and hour <= 23 and minute <= 59 and 0 <= second < 60):
                raise ValueError(f"origin_time {origin!r} is out of range (mm/dd/yyyy/hh/mi[/ss])")
            start = np.datetime64(f"{year:04d}-{month:02d}-01", "us")
            return start + np.timedelta64((day - 1) * 86400_000_000 + hour * 3600_000_000 + minute * 60_000_000
                                          + round(second * 1e6), "us")
        try:
            origin = datetime.datetime.fromisoformat(origin.strip())
        except ValueError:
            raise ValueError(f"origin_time {origin!r} is neither ISO 8601 (2011-03-11 05:46:24) nor mox's "
                             "mm/dd/yyyy/hh/mi[/ss]") from None
    if isinstance(origin, datetime.datetime):
        if origin.tzinfo is not None:
            origin = origin.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return np.datetime64(origin, "us")
    if isinstance(origin, datetime.date):
        return np.datetime64(origin, "D").astype("datetime64[us]")
    if isinstance(origin, np.datetime64):
        if np.isnat(origin):
            raise ValueError("origin_time is NaT")
        return origin.astype("datetime64[us]")
    raise TypeError(f"origin_time must be a datetime, numpy.datetime64 or text, not {origin!r}")


def _origin_fields(origin) -> list:
    """An origin time as mox -O's fields for the file's remark: month, day,
    year, hour, minute, second; none without."""
    if origin is None:
        return []
    o = origin.item()
    return [o.month, o.day, o.year, o.hour, o.minute, o.second + o.microsecond / 1e6]


def _origin_text(origin) -> str:
    unit = "s" if origin == origin.astype("datetime64[s]") else "us"
    return str(np.datetime_as_string(origin, unit=unit)).replace("T", " ")


def _clock_times(origin, hours) -> np.ndarray:
    """Origin plus hours as datetime64 to the second: mox_serve's rule, the
    same sum of doubles in the same order, rounded half up."""
    # In whole microseconds since 1970, not through datetime, whose years
    # end at 9999 where mox -O's do not.
    us = int(origin.astype("datetime64[us]").astype(np.int64))
    days, rest = divmod(us, 86_400_000_000)
    hour, rest = divmod(rest, 3_600_000_000)
    minute, rest = divmod(rest, 60_000_000)
    second = rest / 1e6
    out = np.full(len(hours), np.datetime64("NaT"), dtype="datetime64[s]")
    for k, h in enumerate(hours):
        h = float(h)
        if math.isfinite(h):
            out[k] = np.datetime64(_clock_second(days, hour, minute, second, h), "s")
    return out


def _clock_second(days, hour, minute, second, hours) -> int:
    """The second since 1970 of hours after an origin days after 1970-01-01:
    mox_serve's rule, the same sum of doubles in the same order, rounded half up."""
    return int(math.floor(days * 86400.0 + hour * 3600.0 + minute * 60.0 + second + hours * 3600.0 + 0.5))


def _warn(lines) -> None:
    # stacklevel 3: the line of the user's code that called the public function.
    for line in lines:
        warnings.warn(line, MoxWarning, stacklevel=3)


def _registration(registration) -> int:
    try:
        return _REGISTRATIONS[registration]
    except (KeyError, TypeError):
        raise ValueError(f"registration must be one of {sorted(_REGISTRATIONS)}, not {registration!r}") from None


def _north_first(lat) -> bool:
    """Whether rows along lat run from the north."""
    return not (len(lat) > 1 and lat[-1] > lat[0])


def _float32(values) -> np.ndarray:
    """The values as the core takes them: C-contiguous float32, copied only
    when they are not already."""
    return np.ascontiguousarray(values, dtype=np.float32)


def _epicentres(epicentres) -> np.ndarray:
    try:
        src = np.asarray(epicentres, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"epicentres must be (lon, lat) pairs of numbers, not {epicentres!r}") from None
    if src.ndim == 1 and src.size == 2:
        src = src.reshape(1, 2)
    if src.size == 0:
        return src.reshape(0, 2)
    if src.ndim != 2 or src.shape[1] != 2:
        raise ValueError(f"epicentres must be (lon, lat) pairs, not of shape {src.shape}")
    return src


def _substitution(substitute, min_depth):
    """substitute and min_depth as mox's -S<radius>/<depth>: (on, radius, depth)."""
    if not isinstance(min_depth, numbers.Real):
        raise TypeError(f"min_depth must be a number of metres, not {min_depth!r}")
    if substitute is None or substitute is False:
        # Without -S mox never moves an epicentre: shallow water is water.
        if min_depth != 0.0:
            raise ValueError("min_depth applies with substitute only (mox -S<radius>/<depth>)")
        return False, _DEFAULT_SEARCH_RADIUS, 0.0
    if substitute is True:
        return True, _DEFAULT_SEARCH_RADIUS, float(min_depth)
    if isinstance(substitute, numbers.Real):
        return True, float(substitute), float(min_depth)
    try:
        radius, depth = substitute
        radius, depth = float(radius), float(depth)
    except (TypeError, ValueError):
        raise TypeError(f"substitute must be None, True, a radius or a (radius, min_depth) pair, "
                        f"not {substitute!r}") from None
    if min_depth != 0.0 and min_depth != depth:
        raise ValueError("give the minimum depth once: in substitute or as min_depth")
    return True, radius, depth


def _progress(progress):
    if progress is None or progress is False:
        return None
    if progress is True:
        try:
            from tqdm import tqdm
        except ImportError:
            return None
        bar = tqdm(total=100, unit="%", bar_format="{l_bar}{bar}| {elapsed}<{remaining}")

        def show(share):
            bar.update(round(100 * share) - bar.n)
            if share >= 1:
                bar.close()
        return show
    if not callable(progress):
        raise TypeError(f"progress must be None, True or a callable, not {type(progress).__name__}")
    return progress


def _threads(threads) -> int:
    # bool is an int, but True is no count of threads.
    if isinstance(threads, numbers.Integral) and not isinstance(threads, bool) and threads in (1, 2):
        return int(threads)
    raise ValueError(f"threads must be 1 or 2 (as mox -x1 or -x2), not {threads!r}")


def _region(region):
    if region is None:
        return (0.0, 0.0, 0.0, 0.0)
    try:
        w, e, s, n = (float(v) for v in region)
    except (TypeError, ValueError):
        raise TypeError(f"region must be (w, e, s, n) in degrees, not {region!r}") from None
    return (w, e, s, n)


def _times_dataarray(result: TravelTimes, lon_name: str, lat_name: str):
    xr = _xarray()
    src = np.array(result.epicentres, dtype=np.float64).reshape(-1, 2)
    attrs = {
        "long_name": "tsunami travel time",
        "units": "hours",
        "epicentre_lon": src[:, 0],
        "epicentre_lat": src[:, 1],
        "epicentres": " ".join(f"{x:g}/{y:g}" for x, y in src),
        "source_rate": result.rate,
        "source_rate_units": "s/km",
        "node_offset": 1 if result.registration == "pixel" else 0,
        "normalized": int(result.normalized),
        "unreached": result.unreached,
    }
    if result.origin_time is not None:
        attrs["origin_time"] = _origin_text(result.origin_time).replace(" ", "T")
    attrs["grid_mapping"] = "spatial_ref"
    coords = _coords(xr, result.lon, result.lat, lon_name, lat_name)
    coords["spatial_ref"] = _spatial_ref(xr)
    return xr.DataArray(result.times, coords=coords, dims=(lat_name, lon_name), name="travel_time", attrs=attrs)


def _spatial_ref(xr):
    """The CF grid mapping of WGS 84, named spatial_ref as rioxarray and GDAL
    name it, so that they and QGIS place the grid."""
    return xr.Variable((), np.int32(0), {
        "grid_mapping_name": "latitude_longitude",
        "crs_wkt": _WGS84_WKT,
        "spatial_ref": _WGS84_WKT,
        "semi_major_axis": 6378137.0,
        "inverse_flattening": 298.257223563,
        "longitude_of_prime_meridian": 0.0,
    })
