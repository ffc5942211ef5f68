#!/usr/bin/env bash
# mox_coast_bathy.sh - realistic test bathymetry for mox, for any region and
# spacing, from GMT's real coastlines (GSHHG): a land mask, then a depth that
# follows the distance to the coast: a shelf, a continental slope and an
# abyssal plain of gently varying depth.
#
# usage: mox_coast_bathy.sh [-D RES] [-r] W/E/S/N SPACING OUT.i2|OUT.b
#   W/E/S/N  region in degrees, e.g. 120/300/-60/65 (longitudes may pass 180)
#   SPACING  node spacing: degrees (0.5), arc-minutes (10m) or arc-seconds (30s)
#   OUT      a name ending in .i2 is written as 2-byte integers (GMT id bs),
#            one ending in .b as 4-byte floats (bf); metres, negative in the sea
#   -D RES   coastline resolution c, l, i, h or f [l]; finer is slower
#   -r       pixel registration [gridline]
# Needs GMT 6 with its coastlines (Debian: apt-get install gmt gmt-gshhg-low).
# Works offline. The same arguments give the same depths.
#
# Model, with d the great-circle distance in km to the nearest ocean shoreline
# (lakes are land):
#   sea:  depth = 10 + 140 (1 - exp(-d/30))                     shelf to 150 m
#               + (A - 150) (1 + tanh((d - 120)/25)) / 2        slope near 120 km
#         A     = 4500 + 700 sin(2 lon) cos(3 lat)              plain, 3800..5200 m
#   land: height = min(10 + 1.5 d, 2500)
set -euo pipefail

usage() {
    sed -n '7,16p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
die() {
    echo "mox_coast_bathy.sh: $*" >&2
    exit 1
}

res=l reg=()
while getopts ':D:r' opt; do
    case $opt in
        D) res=$OPTARG ;;
        r) reg=(-r) ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 3 ] || usage
region=$1 inc=$2 out=$3
command -v gmt >/dev/null 2>&1 || die "GMT is not installed (Debian: apt-get install gmt gmt-gshhg-low)"
case $res in c | l | i | h | f) ;; *) die "RES must be one of c, l, i, h, f" ;; esac
case $out in
    *.i2) fmt=bs ;;
    *.b) fmt=bf ;;
    *) die "the output name must end in .i2 or .b" ;;
esac
# Numbers only: the region and spacing go into GMT's options and into awk.
num='-?[0-9]+(\.[0-9]*)?'
[[ $region =~ ^$num/$num/$num/$num$ ]] || die "region must be W/E/S/N in degrees, not $region"
[[ $inc =~ ^[0-9]+(\.[0-9]*)?[ms]?$ ]] || die "spacing must be degrees, or arc-minutes (m) or arc-seconds (s), not $inc"
IFS=/ read -r w e s n <<<"$region"
awk -v w="$w" -v e="$e" -v s="$s" -v n="$n" 'BEGIN { exit !(w < e && e - w <= 360 && -90 <= s && s < n && n <= 90) }' ||
    die "region $region is empty, wider than 360 degrees or beyond the poles"

case $out in /*) dest=$out ;; *) dest=$PWD/$out ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export GMT_SESSION_NAME=mox_coast_$$

# The distance is computed 10 degrees beyond the region (the whole globe in
# longitude where that is wider than a turn): GMT 6.4's sphdistance gets
# distances wrong in wedges near the west edge of its region. It is smooth, so
# a spacing of 5 arc-minutes is fine enough, then sampled onto the nodes.
read -r dw de ds dn dinc < <(awk -v w="$w" -v e="$e" -v s="$s" -v n="$n" -v inc="$inc" 'BEGIN {
    u = substr(inc, length(inc)); d = inc + 0
    if (u == "m") d /= 60; else if (u == "s") d /= 3600
    if (d < 1 / 12) d = 1 / 12
    if (e - w + 20 >= 360) { dw = w; de = w + 360 } else { dw = w - 10; de = e + 10 }
    ds = s - 10 < -90 ? -90 : s - 10; dn = n + 10 > 90 ? 90 : n + 10
    printf "%.10g %.10g %.10g %.10g %.10g\n", dw, de, ds, dn, d }')

# 1. Land mask, 1 on land: only the ocean's own shorelines (level 1) count, so
#    lakes and the islands in them are land.
gmt grdlandmask -R"$region" -I"$inc" "${reg[@]}" -D"$res" -A0/0/1 -N0/1 -Gland.nc

# 2. Shoreline points of the whole globe (far coasts bound distances too),
#    without repeats, in a fixed shuffled order: the spherical triangulation
#    of sphdistance fails on repeated points and on long runs of collinear ones.
gmt coast -Rg -D"$res" -A0/0/1 -W -M |
    awk '!/^>/ { x = sprintf("%.5f %.5f", $1, $2); if (!(x in seen)) { seen[x] = 1; print x } }' |
    awk 'BEGIN { srand(20260101) } { printf "%.9f %s\n", rand(), $0 }' | sort -k1,1 | cut -d' ' -f2- >coast.txt

# 3. Distance in km to the nearest shoreline point, onto the output nodes.
gmt sphdistance coast.txt -R"$dw/$de/$ds/$dn" -I"$dinc" -Lk -Gdist_wide.nc
gmt grdsample dist_wide.nc -R"$region" -I"$inc" "${reg[@]}" -nl -Gdist.nc

# 4. Depths and heights, whole metres.
gmt grdmath dist.nc 30 DIV NEG EXP 1 SUB -140 MUL 10 ADD = shelf.nc
gmt grdmath dist.nc 120 SUB 25 DIV TANH 1 ADD 2 DIV = step.nc
gmt grdmath dist.nc 0 MUL X 2 MUL SIND Y 3 MUL COSD MUL 700 MUL 4500 ADD ADD = plain.nc
gmt grdmath shelf.nc plain.nc 150 SUB step.nc MUL ADD NEG = sea.nc
gmt grdmath dist.nc 1.5 MUL 10 ADD 2500 MIN = land_height.nc
gmt grdmath land.nc land_height.nc MUL 1 land.nc SUB sea.nc MUL ADD RINT = z.nc

# 5. The GMT native grid that mox reads, in this machine's byte order.
gmt grdconvert z.nc -G"$dest=$fmt"
echo "mox_coast_bathy.sh: wrote $out ($(gmt grdinfo -C "$dest=$fmt" | awk '{print $10 " x " $11 " nodes, " $6 " .. " $7 " m"}'))" >&2
