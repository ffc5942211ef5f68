#!/usr/bin/env python3
"""Travel times of a tsunami from the 2011 Tohoku earthquake, as a map.

Opens a bathymetry grid with xarray, computes the travel times from one
epicentre with mox, samples them at a few stations and draws hourly
contours into a PNG with matplotlib.

    python3 examples/tohoku.py BATHYMETRY.nc [--epicentre LON/LAT]
                               [--substitute RADIUS/DEPTH] [--out tohoku.png]

BATHYMETRY.nc: a netCDF grid of depths in metres, negative below sea level
(a region of GEBCO or ETOPO, or bench/make_bathy's synthetic ocean), that
covers the epicentre and the stations of interest.
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt
import numpy as np
import xarray as xr

import mox

# Tide gauges and buoys round the Pacific: name, longitude, latitude.
STATIONS = [
    ("Hanasaki", 145.57, 43.28),
    ("Chichijima", 142.20, 27.10),
    ("Guam", 144.65, 13.43),
    ("Wake", 166.62, 19.28),
    ("Midway", 182.64, 28.21),
    ("Hilo", 204.94, 19.73),
    ("Kwajalein", 167.74, 8.73),
    ("Pago Pago", 189.32, -14.28),
]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("bathymetry", help="netCDF grid of depths (m, negative below sea level)")
    p.add_argument("--epicentre", default="142.37/38.30", help="LON/LAT [142.37/38.30, Tohoku 2011]")
    p.add_argument("--substitute", default="5/-100",
                   help="RADIUS/DEPTH as mox -S: an epicentre in water shallower than DEPTH m "
                        "starts from the nearest node deeper within RADIUS degrees [5/-100]")
    p.add_argument("--out", default="tohoku.png", help="the PNG to write [tohoku.png]")
    args = p.parse_args()
    epicentre = tuple(float(v) for v in args.epicentre.split("/"))
    radius, depth = (float(v) for v in args.substitute.split("/"))

    # 1. The bathymetry, opened with xarray: its one 2-D variable.
    with xr.open_dataset(args.bathymetry) as ds:
        name = next(v for v in ds.data_vars if ds[v].ndim == 2)
        bathy = ds[name].load()

    # 2. Travel times in hours, a DataArray on the same coordinates. "auto":
    #    cell-centre coordinates (GEBCO, ETOPO) are taken as cell centres, as
    #    mox takes a netCDF file.
    tt = mox.travel_times(bathy, epicentres=epicentre, substitute=(radius, depth), registration="auto")
    start = tt.attrs["epicentres"]
    print(f"epicentre {args.epicentre}, the front starts from {start}; rate {tt.attrs['source_rate']:g} s/km")

    # 3. Arrival times at the stations, as mox_pick samples them.
    picks = mox.pick(tt, stations=[(lon, lat) for _, lon, lat in STATIONS])
    print(f"{'station':<12} {'lon':>8} {'lat':>7} {'hours':>6} {'km':>6}")
    for (name, _, _), lon, lat, t, d, inside in zip(STATIONS, picks.lon, picks.lat, picks.time, picks.distance,
                                                    picks.inside):
        if inside and np.isnan(t):
            print(f"{name:<12} {lon:8.2f} {lat:7.2f}   no time: no sea within 5 degrees of the grid")
        elif inside:
            print(f"{name:<12} {lon:8.2f} {lat:7.2f} {t:6.2f} {d:6.1f}")

    # 4. Hourly contours over the land and sea, the stations and the epicentre.
    lon_name, lat_name = tt.dims[1], tt.dims[0]
    lon, lat = tt[lon_name].values, tt[lat_name].values
    fig, ax = plt.subplots(figsize=(10, 6))
    land = np.where(bathy.transpose(*tt.dims).values >= 0, 1.0, np.nan)
    ax.pcolormesh(bathy[lon_name], bathy[lat_name], land, cmap="Greys", vmin=0, vmax=2, shading="auto")
    hours = np.arange(1, int(np.nanmax(tt.values)) + 1)
    cs = ax.contour(lon, lat, tt.values, levels=hours, cmap="viridis", linewidths=0.8)
    ax.clabel(cs, fmt="%d h", fontsize=7)
    for (name, _, _), x, y, inside in zip(STATIONS, picks.lon, picks.lat, picks.inside):
        if inside:
            ax.plot(x, y, "r^", markersize=5)
            ax.annotate(name, (x, y), textcoords="offset points", xytext=(4, 4), fontsize=7)
    ax.plot(*epicentre, "r*", markersize=12, label="epicentre")
    ax.plot(tt.attrs["epicentre_lon"], tt.attrs["epicentre_lat"], "ko", markersize=4, label="front starts")
    ax.legend(loc="lower right", fontsize=7)
    ax.set_xlabel("longitude")
    ax.set_ylabel("latitude")
    ax.set_aspect("equal")
    ax.set_title(f"Tsunami travel times (hours) from {args.epicentre}")
    fig.savefig(args.out, dpi=120, bbox_inches="tight")
    print(f"map: {args.out}")


if __name__ == "__main__":
    main()
