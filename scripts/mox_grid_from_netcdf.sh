#!/usr/bin/env bash
# mox_grid_from_netcdf.sh - a bathymetry grid for mox from a netCDF grid such
# as GEBCO or ETOPO, with GMT: an optional sub-region, an optional coarser
# spacing, written as the GMT native grid that mox reads.
#
# usage: mox_grid_from_netcdf.sh [-R W/E/S/N] [-I SPACING] [-r] [-v VARIABLE] IN.nc OUT.i2|OUT.b
#   IN.nc        the netCDF grid, heights in metres (negative in the sea),
#                longitude and latitude in degrees
#   OUT          a name ending in .i2 is written as 2-byte integers (GMT id bs,
#                whole metres), one ending in .b as 4-byte floats (bf)
#   -R W/E/S/N   sub-region [the whole grid]; longitudes may pass 180 on a
#                global grid (e.g. 120/300/-60/65 for the Pacific)
#   -I SPACING   coarser node spacing: degrees (0.5), arc-minutes (5m) or
#                arc-seconds (30s); each new node gets the mean height of the
#                input nodes in its cell [the input's nodes, unchanged]
#   -r           with -I: pixel registration [gridline]
#   -v VARIABLE  the netCDF variable [the first 2-D one: elevation in GEBCO,
#                z in ETOPO]
# Needs GMT 6 (Debian: apt-get install gmt). Works offline.
set -euo pipefail

# usage, die and check_destination, shared with the other scripts that write a file.
. "$(dirname -- "$(readlink -f -- "$0")")/mox_script_common.sh"

region= inc= reg=() var=
while getopts ':R:I:rv:' opt; do
    case $opt in
        R) region=$OPTARG ;;
        I) inc=$OPTARG ;;
        r) reg=(-r) ;;
        v) var=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
in=$1 out=$2
command -v gmt >/dev/null 2>&1 || die "GMT is not installed (Debian: apt-get install gmt)"
[ -r "$in" ] || die "cannot read $in"
case $out in
    *.i2) fmt=bs ;;
    *.b) fmt=bf ;;
    *) die "the output name must end in .i2 or .b" ;;
esac
# Only numbers and a plain variable name reach GMT's options and awk.
num='-?[0-9]+(\.[0-9]*)?'
[ -z "$region" ] || [[ $region =~ ^$num/$num/$num/$num$ ]] || die "region must be W/E/S/N in degrees, not $region"
[ -z "$inc" ] || [[ $inc =~ ^[0-9]+(\.[0-9]*)?[ms]?$ ]] || die "spacing must be degrees, or arc-minutes (m) or arc-seconds (s), not $inc"
[ -z "$var" ] || [[ $var =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || die "not a netCDF variable name: $var"
[ ${#reg[@]} -eq 0 ] || [ -n "$inc" ] || die "-r needs -I: without it the input's nodes and registration are kept"
check_destination "$out"

# Absolute paths only, so that no file name can be taken for a GMT option.
case $in in /*) ;; *) in=$PWD/$in ;; esac
case $out in /*) dest=$out ;; *) dest=$PWD/$out ;; esac
src=$in
[ -z "$var" ] || src="$in?$var"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export GMT_SESSION_NAME=mox_nc_$$

gmt grdinfo -C "$src" >/dev/null 2>&1 || die "GMT cannot read $in as a grid"
[ -n "$region" ] || region=$(gmt grdinfo -C "$src" | awk '{print $2 "/" $3 "/" $4 "/" $5}')

if [ -z "$inc" ]; then
    # The input's own nodes in the region.
    gmt grdcut "$src" -R"$region" -fg -Gcut.nc
else
    # Cell means, not point samples: one sample of a fine grid can fall on a
    # seamount's top or into a narrow trench that the cell as a whole is not.
    # The input is read one spacing beyond the region so that the cells on
    # its edges are whole.
    read -r xw xe xs xn < <(awk -v r="$region" -v inc="$inc" 'BEGIN {
        split(r, b, "/"); u = substr(inc, length(inc)); d = inc + 0
        if (u == "m") d /= 60; else if (u == "s") d /= 3600
        w = b[1] - d; e = b[2] + d; s = b[3] - d; n = b[4] + d
        if (e - w >= 360) { w = b[1]; e = b[1] + 360 }
        if (s < -90) s = -90; if (n > 90) n = 90
        printf "%.10g %.10g %.10g %.10g\n", w, e, s, n }')
    gmt grd2xyz "$src" -R"$xw/$xe/$xs/$xn" -fg -bo3d |
        gmt blockmean -R"$region" -I"$inc" "${reg[@]}" -fg -bi3d -bo3d |
        gmt xyz2grd -R"$region" -I"$inc" "${reg[@]}" -fg -bi3d -Gcut.nc
fi

# 2-byte files hold -32768..32767, and GMT wraps larger values silently.
if [ "$fmt" = bs ]; then
    gmt grdinfo -C cut.nc | awk '{ exit !($6 >= -32767 && $7 <= 32766) }' ||
        die "heights beyond the range of 2-byte integers (not metres?): write a .b file instead"
fi
# mox reads native byte order; GMT writes it. Missing values become NaN in
# floats and -32768 in 2-byte files, which mox takes as land.
gmt grdconvert cut.nc -G"$dest=$fmt"
echo "mox_grid_from_netcdf.sh: wrote $out ($(gmt grdinfo -C "$dest=$fmt" | awk '{print $10 " x " $11 " nodes, " $2 "/" $3 "/" $4 "/" $5 ", " $6 " .. " $7 " m"}'))" >&2
