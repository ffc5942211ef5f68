# Type hints of the package mox (tsunami travel times).
from dataclasses import dataclass
from datetime import date
from os import PathLike
from typing import Any, Callable, Literal, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, PathLike[str]]
_Pair = Tuple[float, float]
_Region = Tuple[float, float, float, float]
# "auto": cell centres when both axes lie half an increment off its
# multiples (as mox reads netCDF coordinates), else nodes.
_Registration = Literal["auto", "gridline", "pixel"]
# UTC: a datetime (with a zone: converted), numpy.datetime64, pandas.Timestamp,
# ISO 8601 text or mox -O's "mm/dd/yyyy/hh/mi[/ss]".
_OriginTime = Union[date, np.datetime64, str]
# A station table: a pandas DataFrame or records with lon, lat and name.
_Station = dict[str, Any]

NETCDF: bool
__version__: str

class Error(RuntimeError):
    code: int
    message: str
    def __init__(self, code: int, message: str) -> None: ...

class MoxWarning(UserWarning): ...

@dataclass(frozen=True, eq=False)
class TravelTimes:
    times: npt.NDArray[np.float32]
    lon: npt.NDArray[np.float64]
    lat: npt.NDArray[np.float64]
    epicentres: list[_Pair]
    rate: float
    registration: str
    normalized: bool
    unreached: int
    origin_time: np.datetime64 | None
    def to_xarray(self, lon_name: str = ..., lat_name: str = ...) -> Any: ...

@dataclass(frozen=True, eq=False)
class Picks:
    lon: npt.NDArray[np.float64]
    lat: npt.NDArray[np.float64]
    time: npt.NDArray[np.float64]
    distance: npt.NDArray[np.float64]
    how: npt.NDArray[np.object_]
    inside: npt.NDArray[np.bool_]
    name: npt.NDArray[np.object_] | None
    station_lon: npt.NDArray[np.float64] | None
    station_lat: npt.NDArray[np.float64] | None
    clock_time: npt.NDArray[np.datetime64] | None
    def to_dataframe(self, distance: bool = ...) -> Any: ...  # pandas.DataFrame

@dataclass(frozen=True, eq=False)
class Grid:
    values: npt.NDArray[np.float32]
    lon: npt.NDArray[np.float64]
    lat: npt.NDArray[np.float64]
    registration: str
    times: bool
    z_units: str = ...
    title: str = ...
    remark: str = ...
    command: str = ...
    def to_xarray(self) -> Any: ...

def travel_times(
    depth: npt.ArrayLike,
    *,
    lon: npt.ArrayLike | None = ...,
    lat: npt.ArrayLike | None = ...,
    epicentres: _Pair | Sequence[_Pair] | npt.ArrayLike,
    registration: _Registration = "auto",
    substitute: None | bool | float | _Pair = ...,
    min_depth: float = ...,
    normalize: bool = ...,
    region: _Region | None = ...,
    coast_tight: bool = ...,
    threads: int = ...,
    origin_time: _OriginTime | None = ...,
    progress: None | bool | Callable[[float], Any] = ...,
    layout: Literal["auto", "compact", "ordinary"] = "auto",
) -> Any: ...  # TravelTimes, or an xarray.DataArray for a DataArray
def pick(
    times: TravelTimes | npt.ArrayLike,
    *,
    lon: npt.ArrayLike | None = ...,
    lat: npt.ArrayLike | None = ...,
    stations: _Pair | Sequence[_Pair] | npt.ArrayLike | Sequence[_Station] | Any,
    registration: _Registration = "auto",
    origin_time: _OriginTime | None = ...,
    distance: bool = ...,
) -> Any: ...  # Picks; for a table of stations a table of the same kind (DataFrame, or list of dicts)
def read_stations(path: _Path) -> list[_Station]: ...
def read_grid(path: _Path, *, region: _Region | None = ..., times: bool | None = ...) -> Grid: ...
def write_grid(
    path: _Path,
    grid: TravelTimes | Grid | npt.ArrayLike,
    *,
    lon: npt.ArrayLike | None = ...,
    lat: npt.ArrayLike | None = ...,
    registration: _Registration = "auto",
    z_units: str = ...,
    title: str = ...,
    remark: str = ...,
) -> None: ...
def open_bathymetry(path: _Path, *, region: _Region | None = ...) -> Any: ...  # xarray.DataArray

class Bathymetry:
    def __init__(
        self,
        depth: _Path | npt.ArrayLike,
        *,
        lon: npt.ArrayLike | None = ...,
        lat: npt.ArrayLike | None = ...,
        registration: _Registration = "auto",
        region: _Region | None = ...,
    ) -> None: ...
    def travel_times(
        self,
        epicentres: _Pair | Sequence[_Pair] | npt.ArrayLike,
        *,
        substitute: None | bool | float | _Pair = ...,
        min_depth: float = ...,
        normalize: bool = ...,
        coast_tight: bool = ...,
        threads: int = ...,
        origin_time: _OriginTime | None = ...,
        progress: None | bool | Callable[[float], Any] = ...,
        layout: Literal["auto", "compact", "ordinary"] = "auto",
    ) -> Any: ...  # TravelTimes, or an xarray.DataArray for a DataArray
    def pick(self, stations: _Pair | Sequence[_Pair] | npt.ArrayLike, epicentres: _Pair | Sequence[_Pair] | npt.ArrayLike, **options: Any) -> Picks: ...
