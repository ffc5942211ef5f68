"""xarray: a DataArray with longitude and latitude coordinates stands for
the depths and their coordinates, and the result is one; netCDF grids read
as mox reads them."""

import numpy as np
import pytest

from conftest import import_mox, node_coordinates, read_native, run, same_bits

mox = import_mox()
xr = pytest.importorskip("xarray", reason="xarray is not installed (Debian: python3-xarray)")

REGIONAL = ["-R140/240/-40/40", "-I0.5"]


def test_a_dataarray_gives_a_dataarray_of_mox_times(grids, tmp_path):
    path = grids("regional.b", *REGIONAL)
    h = read_native(path)
    lon, lat = node_coordinates(h)
    # Latitudes from the south and the dimensions in the other order, as files may have them.
    depth = xr.DataArray(h["values"][::-1].T, dims=("longitude", "latitude"),
                         coords={"longitude": lon, "latitude": lat[::-1]})
    out = tmp_path / "tt.b"
    assert run("mox", path, "-E160/20", f"-T{out}").returncode == 0
    t = mox.travel_times(depth, epicentres=(160, 20))
    assert isinstance(t, xr.DataArray) and t.dims == ("latitude", "longitude")
    assert np.array_equal(t.latitude, lat[::-1]) and np.array_equal(t.longitude, lon)
    assert same_bits(t.values[::-1], read_native(out)["values"])
    assert t.attrs["units"] == "hours" and t.attrs["epicentres"] == "160/20"
    assert list(t.attrs["epicentre_lon"]) == [160.0] and t.attrs["source_rate_units"] == "s/km"
    p = mox.pick(t, stations=[(165, -5), (200, 10)])
    printed = run("mox_pick", f"-G{out}", stdin="165 -5\n200 10\n").stdout.split()
    assert [f"{v:g}" for v in p.time] == [printed[2], printed[5]]


def test_the_node_offset_attribute_decides_the_registration(grids):
    h = read_native(grids("pixel.b", *REGIONAL, "-P"))
    lon, lat = node_coordinates(h)
    depth = xr.DataArray(h["values"], dims=("lat", "lon"), coords={"lat": lat, "lon": lon}, attrs={"node_offset": 1})
    as_pixel = mox.travel_times(depth, epicentres=(160, 20))
    by_keyword = mox.travel_times(h["values"], lon=lon, lat=lat, epicentres=(160, 20), registration="pixel")
    assert as_pixel.attrs["node_offset"] == 1 and same_bits(as_pixel.values, by_keyword.times)


@pytest.mark.skipif(not mox.NETCDF, reason="this build has no netCDF-C")
@pytest.mark.parametrize("pixel", [False, True], ids=["gridline", "pixel"])
def test_open_bathymetry_of_netcdf_gives_mox_times(grids, tmp_path, pixel):
    flags = ["-P"] if pixel else []
    nc = grids(f"regional{'_pixel' if pixel else ''}.nc", *REGIONAL, *flags)
    out = tmp_path / "tt.nc"
    r = run("mox", nc, "-E160/20", "-R150/230/-30/30", f"-T{out}")
    assert r.returncode == 0, r.stderr
    depth = mox.open_bathymetry(nc, region=(150, 230, -30, 30))
    assert depth.attrs["node_offset"] == int(pixel)
    t = mox.travel_times(depth, epicentres=(160, 20))
    # xarray would decode hours as durations; decode_timedelta=False keeps them float.
    with xr.open_dataset(out, decode_timedelta=False) as ds:
        z = ds["z"]
        assert z.dtype == np.float32 and z.attrs["units"] == "hours"
        assert same_bits(t.values, z.values[::-1]) and np.array_equal(t.lon, ds["lon"])


@pytest.mark.skipif(not mox.NETCDF, reason="this build has no netCDF-C")
def test_xarrays_own_decoding_of_a_gebco_style_file_gives_mox_times(grids, tmp_path):
    nc = grids("regional_pixel.nc", *REGIONAL, "-P")
    out = tmp_path / "tt.b"
    assert run("mox", nc, "-E160/20", f"-T{out}").returncode == 0
    with xr.open_dataset(nc) as ds:
        t = mox.travel_times(ds["elevation"], epicentres=(160, 20), registration="auto")
    assert same_bits(t.values[::-1], read_native(out)["values"])
