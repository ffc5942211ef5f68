#!/usr/bin/env bash
# Builds mox and mox_pick, makes a small synthetic ocean, computes the travel
# times from one epicentre and picks the arrival times at a few stations.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/demo/out"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target mox mox_pick make_bathy >/dev/null
mkdir -p "$out"

"$build/bench/make_bathy" -R140/240/-40/40 -I0.16666666666666666 "$out/demo_bathy.b"
"$build/mox/mox" "$out/demo_bathy.b" -E160/20 -O03/11/2026/05/46/24 -T"$out/demo_tt.b"
echo
echo "Arrival times in hours (lon, lat, station, hours, km to the node used):"
"$build/sampler/mox_pick" "$root/demo/stations.txt" -G"$out/demo_tt.b" -D -H
echo
echo "Travel-time grid (GMT native binary, float hours): $out/demo_tt.b"
