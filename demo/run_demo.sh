#!/usr/bin/env bash
# Builds mox and mox_pick, makes a small ocean, computes the travel times from
# one epicentre, picks the arrival times at a few stations and, where GMT is
# installed, draws the travel-time map.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/demo/out"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target mox mox_pick make_bathy >/dev/null
mkdir -p "$out"

if command -v gmt >/dev/null 2>&1; then
    # Depths that follow GMT's real coastlines, so that the map's coasts fit.
    bash "$root/scripts/mox_coast_bathy.sh" 140/240/-40/40 10m "$out/demo_bathy.b"
else
    "$build/bench/make_bathy" -R140/240/-40/40 -I0.16666666666666666 "$out/demo_bathy.b"
fi
"$build/mox/mox" "$out/demo_bathy.b" -E160/20 -O03/11/2026/05/46/24 -T"$out/demo_tt.b"
echo
echo "Arrival times in hours (lon, lat, station, hours, km to the node used):"
"$build/sampler/mox_pick" "$root/demo/stations.txt" -G"$out/demo_tt.b" -D -H
echo
echo "Travel-time grid (GMT native binary, float hours): $out/demo_tt.b"
if command -v gmt >/dev/null 2>&1 && command -v gs >/dev/null 2>&1; then
    bash "$root/scripts/mox_map.sh" -s "$root/demo/stations.txt" -t "Travel times from 160E 20N" \
        "$out/demo_tt.b" "$out/demo_map.png" 2>/dev/null
    echo "Travel-time map: $out/demo_map.png"
else
    echo "No map: GMT or Ghostscript is not installed. On Debian: apt-get install gmt gmt-gshhg-low ghostscript"
    echo "then run demo/run_demo.sh again (the ocean then follows GMT's real coastlines)."
fi
