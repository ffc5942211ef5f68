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
# Model, with d the distance in km from a sea node to the nearest land node,
# or from a land node to the nearest sea node (lakes count as land), less half
# a node spacing, so that it is about the distance to the coastline:
#   sea:  depth = 10 + 140 (1 - exp(-d/30))                     shelf to 150 m
#               + (A - 150) (1 + tanh((d - 120)/25)) / 2        slope near 120 km
#         A     = 4500 + 700 sin(2 lon) cos(3 lat)              plain, 3800..5200 m
#   land: height = min(10 + 1.5 d, 2500)
# The distance is measured along the grid (a two-pass chamfer transform, within
# a few percent of the great-circle distance) on the land mask at the output
# spacing, 3 degrees beyond the region so that coasts just outside count; the
# model is flat beyond 300 km.
set -euo pipefail

# usage, die and check_destination, shared with the other scripts that write a file.
. "$(dirname -- "$(readlink -f -- "$0")")/mox_script_common.sh"

res=l reg=()
# A region whose west bound is negative (-100/-60/-60/10) starts with '-' but
# is the first argument, not an option: the options end there.
while [[ ${!OPTIND:-} != -[0-9.]* ]] && getopts ':D:r' opt; do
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
awk -v w="$w" -v e="$e" -v s="$s" -v n="$n" -v inc="$inc" 'BEGIN {
    u = substr(inc, length(inc)); d = inc + 0
    if (u == "m") d /= 60; else if (u == "s") d /= 3600
    if (d <= 0) exit 1
    x = (e - w) / d; y = (n - s) / d
    exit !(x - int(x + 0.5) < 1e-6 && int(x + 0.5) - x < 1e-6 && y - int(y + 0.5) < 1e-6 && int(y + 0.5) - y < 1e-6) }' ||
    die "the region's width and height must be whole numbers of the spacing $inc"

check_destination "$out"
case $out in /*) dest=$out ;; *) dest=$PWD/$out ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export GMT_SESSION_NAME=mox_coast_$$

# The mask's region: about 3 degrees more on every side (but not past the
# poles), in whole spacings so that its nodes are the output's. Where that
# would go round the globe, the mask covers one turn and the distance wraps.
read -r mw me ms mn wrap pad < <(awk -v w="$w" -v e="$e" -v s="$s" -v n="$n" -v inc="$inc" 'BEGIN {
    u = substr(inc, length(inc)); d = inc + 0
    if (u == "m") d /= 60; else if (u == "s") d /= 3600
    k = int(3 / d) + 1; ks = int((s + 90) / d + 1e-9); kn = int((90 - n) / d + 1e-9)
    ms = s - (ks < k ? ks : k) * d; mn = n + (kn < k ? kn : k) * d
    if (e - w + 2 * k * d < 360 - 1e-9) printf "%.12g %.12g %.12g %.12g 0 0\n", w - k * d, e + k * d, ms, mn
    else printf "%.12g %.12g %.12g %.12g 1 %d\n", w, w + 360, ms, mn, k }')

# 1. Land mask, 1 on land: only the ocean's own shorelines (level 1) count, so
#    lakes and the islands in them are land.
gmt grdlandmask -R"$mw/$me/$ms/$mn" -I"$inc" "${reg[@]}" -D"$res" -A0/0/1 -N0/1 -Gland_wide.nc

# 2. Distance to the other kind of node, in km: rows from the north, west to
#    east; a mask that goes round the globe is padded with columns from its
#    other side first.
read -r nx ny ymax yinc xinc off < <(gmt grdinfo -C land_wide.nc | awk '{print $10, $11, $5, $9, $8, $12}')
gmt grd2xyz land_wide.nc -ZTLa |
    awk -v nx0="$nx" -v ny="$ny" -v ymax="$ymax" -v yinc="$yinc" -v xinc="$xinc" -v off="$off" \
        -v wrap="$wrap" -v pad="$pad" '
    function relax(k, v) { if (v < d[k]) d[k] = v }
    { m0[NR - 1] = $1 }
    END {
        period = off ? nx0 : nx0 - 1       # a gridline turn repeats its first column
        nx = nx0 + 2 * pad
        for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) {
            c = i - pad
            if (wrap) c = ((c % period) + period) % period
            m[j * nx + i] = m0[j * nx0 + c]
        }
        km = 111.19505197665232; big = 1e9; pi = atan2(0, -1)
        dy = yinc * km
        for (j = 0; j < ny; j++) {
            lat = ymax - (j + 0.5 * off) * yinc
            dx[j] = xinc * km * cos(lat * pi / 180); dg[j] = sqrt(dx[j] * dx[j] + dy * dy)
        }
        for (k = 0; k < nx * ny; k++) d[k] = big
        # Seeds: every node next to a node of the other kind.
        for (j = 0; j < ny; j++) for (i = 0; i < nx; i++) {
            k = j * nx + i
            if ((i > 0 && m[k - 1] != m[k]) || (i < nx - 1 && m[k + 1] != m[k]) ||
                (j > 0 && m[k - nx] != m[k]) || (j < ny - 1 && m[k + nx] != m[k])) d[k] = 0
        }
        for (j = 0; j < ny; j++) {
            for (i = 0; i < nx; i++) {
                k = j * nx + i
                if (i > 0) relax(k, d[k - 1] + dx[j])
                if (j > 0) {
                    relax(k, d[k - nx] + dy)
                    if (i > 0) relax(k, d[k - nx - 1] + dg[j])
                    if (i < nx - 1) relax(k, d[k - nx + 1] + dg[j])
                }
            }
            for (i = nx - 2; i >= 0; i--) { k = j * nx + i; relax(k, d[k + 1] + dx[j]) }
        }
        for (j = ny - 1; j >= 0; j--) {
            for (i = nx - 1; i >= 0; i--) {
                k = j * nx + i
                if (i < nx - 1) relax(k, d[k + 1] + dx[j])
                if (j < ny - 1) {
                    relax(k, d[k + nx] + dy)
                    if (i < nx - 1) relax(k, d[k + nx + 1] + dg[j])
                    if (i > 0) relax(k, d[k + nx - 1] + dg[j])
                }
            }
            for (i = 1; i < nx; i++) { k = j * nx + i; relax(k, d[k - 1] + dx[j]) }
        }
        # Seeds lie half a spacing from the coast, on average.
        half = 0.5 * dy
        for (j = 0; j < ny; j++) for (i = pad; i < pad + nx0; i++) {
            v = d[j * nx + i] + half; if (v > 1000) v = 1000; printf "%.3f\n", v
        }
    }' | gmt xyz2grd -R"$mw/$me/$ms/$mn" -I"$inc" "${reg[@]}" -fg -ZTLa -Gdist_wide.nc

# 3. Both onto the output nodes.
gmt grdsample land_wide.nc -R"$region" -I"$inc" "${reg[@]}" -nn -Gland.nc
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
