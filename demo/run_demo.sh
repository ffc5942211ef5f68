#!/usr/bin/env bash
# Builds mox and mox_pick, makes a small ocean, computes the travel times from
# one epicentre, picks the arrival times at a few stations and, where GMT is
# installed, draws the travel-time map.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/demo/out"

# Of CMake's output only its lines on the optional components: what is built, and why not.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release |
    sed -n '/^-- Optional components/,/^-- Configuring done/{/^-- Configuring done/d;p}'
cmake --build "$build" -j2 --target mox mox_pick make_bathy >/dev/null
mkdir -p "$out"

if command -v gmt >/dev/null 2>&1; then
    # Depths that follow GMT's real coastlines, so that the map's coasts fit.
    bash "$root/scripts/mox_coast_bathy.sh" 140/240/-40/40 10m "$out/demo_bathy.b"
else
    "$build/bench/make_bathy" -R140/240/-40/40 -I0.16666666666666666 "$out/demo_bathy.b"
fi
# -S5/-100: should the epicentre lie in shallow water, it starts from water at
# least 100 m deep within 5 degrees (the form the README recommends).
status=0
"$build/mox/mox" "$out/demo_bathy.b" -E160/20 -S5/-100 -O03/11/2026/05/46/24 -T"$out/demo_tt.b" \
    2>"$out/demo_mox.log" || status=$?
if [ "$status" -ne 0 ]; then
    cat "$out/demo_mox.log" >&2
    exit "$status"
fi
cat "$out/demo_mox.log"
if grep -q 'Landlocked nodes not reached' "$out/demo_mox.log"; then
    echo "(Not an error: the landlocked nodes are water that the front cannot reach from the"
    echo "epicentre at this grid's resolution, such as lakes and seas that the grid closes off;"
    echo "they keep no travel time, NaN.)"
fi
echo
echo "Arrival times at the stations of demo/stations.txt:"
echo "  longitude, latitude (degrees); station; hours after the earthquake;"
echo "  km from the station to the grid node whose time was used (0: interpolated)"
echo
row='%-11s %-10s %-16s %7s %7s\n'
# shellcheck disable=SC2059 # the format is the one above
printf "$row" longitude latitude station hours km
"$build/sampler/mox_pick" "$root/demo/stations.txt" -G"$out/demo_tt.b" -D |
    awk -F'\t' -v row="$row" '{ printf row, $1, $2, $3, $4, $5 }'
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
