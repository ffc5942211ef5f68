"""Coordinate systems of DataArrays: mox computes on longitudes and latitudes
in degrees, so a DataArray in geographic coordinates (with or without a CRS
saying so, or a one-band rioxarray raster) gives mox's times, and one whose
coordinates are projected is refused rather than read as degrees. Results
carry a CF grid mapping of WGS 84 for rioxarray, GDAL and QGIS."""

import numpy as np
import pytest

from conftest import import_mox, node_coordinates, read_native, run, same_bits

mox = import_mox()
xr = pytest.importorskip("xarray", reason="xarray is not installed (Debian: python3-xarray)")

WGS84 = ('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],'
         'UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]]')
WGS84_WKT2 = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],'
              'CS[ellipsoidal,2],ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",4326]]')
UTM54 = ('PROJCS["WGS 84 / UTM zone 54N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
         'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
         'PARAMETER["central_meridian",141],UNIT["metre",1],AUTHORITY["EPSG","32654"]]')
GRIDS = {"regional.b": ["-R140/240/-40/40", "-I0.5"], "pixel.b": ["-R140/240/-40/40", "-I0.5", "-P"]}


@pytest.fixture(scope="module")
def mox_times(grids, tmp_path_factory):
    """Per grid: its header and values, and the times mox writes from 160/20."""
    out = {}
    for name, args in GRIDS.items():
        bathy = grids(name, *args)
        tt = tmp_path_factory.mktemp("crs") / "tt.b"
        r = run("mox", bathy, "-E160/20", f"-T{tt}")
        assert r.returncode == 0, r.stderr
        out[name] = (read_native(bathy), read_native(tt)["values"])
    return out


def spatial_ref(**attrs):
    return xr.Variable((), 0, attrs)


def plain(h):
    lon, lat = node_coordinates(h)
    return xr.DataArray(h["values"], dims=("lat", "lon"), coords={"lat": lat, "lon": lon})


def with_crs(h, **attrs):
    return plain(h).assign_coords(spatial_ref=spatial_ref(**attrs)).assign_attrs(grid_mapping="spatial_ref")


def rioxarray_raster(h, bands=1, **attrs):
    """As rioxarray.open_rasterio gives a GeoTIFF: (band, y, x), cell centres,
    the CRS in spatial_ref, grid_mapping in the encoding."""
    lon, lat = node_coordinates(h)
    da = xr.DataArray(np.repeat(h["values"][None], bands, axis=0), dims=("band", "y", "x"),
                      coords={"band": np.arange(1, bands + 1), "y": lat, "x": lon,
                              "spatial_ref": spatial_ref(**attrs)})
    da.encoding["grid_mapping"] = "spatial_ref"
    return da


def metres(h):
    # A UTM-like grid: the same shape, coordinates in metres, no CRS.
    return xr.DataArray(h["values"], dims=("y", "x"),
                        coords={"y": 4.2e6 + 1000.0 * np.arange(h["ny"])[::-1], "x": 3e5 + 1000.0 * np.arange(h["nx"])})


def latitudes_beyond_poles(h):
    lon, _ = node_coordinates(h)
    return xr.DataArray(h["values"], dims=("lat", "lon"), coords={"lat": 10.0 * np.arange(h["ny"])[::-1], "lon": lon})


# id, grid, the DataArray of its depths, the name of its longitude dimension
ACCEPTED = [
    ("no-crs", "regional.b", plain, "lon"),
    ("geographic-wkt1", "regional.b", lambda h: with_crs(h, crs_wkt=WGS84, grid_mapping_name="latitude_longitude"),
     "lon"),
    ("geographic-wkt2", "regional.b", lambda h: with_crs(h, crs_wkt=WGS84_WKT2), "lon"),
    ("geographic-gdal-spatial-ref", "regional.b", lambda h: with_crs(h, spatial_ref=WGS84), "lon"),
    ("rioxarray-band", "pixel.b", lambda h: rioxarray_raster(h, crs_wkt=WGS84, spatial_ref=WGS84), "x"),
]


@pytest.mark.parametrize("case", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_geographic_dataarrays_give_mox_times(mox_times, case):
    _, grid, make, lon_name = case
    h, expected = mox_times[grid]
    tt = mox.travel_times(make(h), epicentres=(160, 20))
    assert tt.dims[1] == lon_name and same_bits(tt.values, expected)
    # Cell centres read as the netCDF rule reads them: pixel.b is pixel-registered.
    assert tt.attrs["node_offset"] == h["node_offset"]


REFUSED = [
    ("projected-grid-mapping", "regional.b", lambda h: with_crs(h, grid_mapping_name="transverse_mercator"),
     "projected .*transverse_mercator"),
    ("projected-wkt", "regional.b", lambda h: with_crs(h, crs_wkt=UTM54), "not geographic .*PROJCS"),
    ("projected-rioxarray", "regional.b", lambda h: rioxarray_raster(h, crs_wkt=UTM54, spatial_ref=UTM54),
     "not geographic .*PROJCS"),
    ("metres-without-crs", "regional.b", metres, "no longitude in degrees"),
    ("latitudes-beyond-the-poles", "regional.b", latitudes_beyond_poles, "beyond the poles"),
    ("several-bands", "regional.b", lambda h: rioxarray_raster(h, bands=2, crs_wkt=WGS84), "2 bands"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_coordinates_that_are_not_degrees_are_refused(mox_times, case):
    # Holds: metres of a projection are never taken as degrees.
    _, grid, make, message = case
    h, _ = mox_times[grid]
    with pytest.raises(ValueError, match=message):
        mox.travel_times(make(h), epicentres=(160, 20))


def test_results_carry_the_grid_mapping_of_wgs84(mox_times, tmp_path):
    h, expected = mox_times["regional.b"]
    tt = mox.travel_times(plain(h), epicentres=(160, 20))
    assert tt.attrs["grid_mapping"] == "spatial_ref"
    crs = tt.coords["spatial_ref"].attrs
    assert crs["grid_mapping_name"] == "latitude_longitude"
    assert crs["crs_wkt"].startswith('GEOGCS["WGS 84"') and crs["crs_wkt"].endswith('AUTHORITY["EPSG","4326"]]')
    assert tt.coords["lon"].attrs["standard_name"] == "longitude"
    # Written by xarray and read back, as rioxarray and QGIS read the file.
    tt.to_netcdf(tmp_path / "tt.nc")
    with xr.open_dataset(tmp_path / "tt.nc", decode_timedelta=False) as ds:
        z = ds["travel_time"]
        assert z.attrs.get("grid_mapping", z.encoding.get("grid_mapping")) == "spatial_ref"
        assert ds["spatial_ref"].attrs["crs_wkt"] == crs["crs_wkt"]
        # The grid read back is taken again, by pick as by write_grid.
        assert np.array_equal(mox.pick(z, stations=[(170, 5)]).time, mox.pick(tt, stations=[(170, 5)]).time)
