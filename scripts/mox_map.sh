#!/usr/bin/env bash
# mox_map.sh - a travel-time grid written by mox as a PNG map, drawn with GMT:
# colours by the hour, hourly contours, coastlines, the epicentre and stations.
#
# usage: mox_map.sh [-s STATIONS] [-e LON/LAT] [-R W/E/S/N] [-J PROJ] [-I] [-t TITLE] TTGRID OUT.png
#   TTGRID       travel-time grid from mox: a name ending in .nc (or .grd with
#                netCDF content), optionally with ?VARIABLE, is netCDF and
#                says its own type and scale (mox -T tt.nc, float or -I); of
#                GMT native grids a name ending in .i2 holds 2-byte values in
#                units of 10 s (mox -I), any other name float hours
#   OUT.png      the picture to write
#   -s STATIONS  station file as mox_pick reads it ("lon lat [name ...]";
#                lines starting with '#' or '>' are skipped), drawn as triangles
#   -e LON/LAT   the epicentre to mark [the position that mox recorded in the
#                grid's remark]
#   -R W/E/S/N   map region [the grid's own]
#   -J PROJ      GMT projection [M16c, Mercator 16 cm wide; N<centre>/16c,
#                Robinson, for grids that reach beyond 80 degrees of latitude]
#   -I           a native grid holds 2-byte values whatever its name
#                (ignored for netCDF)
#   -t TITLE     a title over the map
# Needs GMT 6 with its coastlines and Ghostscript (Debian: apt-get install gmt
# gmt-gshhg-low ghostscript). Works offline.
set -euo pipefail

# usage, die and check_destination, shared with the other scripts that write a file.
. "$(dirname -- "$(readlink -f -- "$0")")/mox_script_common.sh"

stations= epicentre= region= proj= short= title=
while getopts ':s:e:R:J:It:' opt; do
    case $opt in
        s) stations=$OPTARG ;;
        e) epicentre=$OPTARG ;;
        R) region=$OPTARG ;;
        J) proj=$OPTARG ;;
        I) short=1 ;;
        t) title=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
grid=$1 out=$2
command -v gmt >/dev/null 2>&1 || die "GMT is not installed (Debian: apt-get install gmt gmt-gshhg-low ghostscript)"
# GMT names a netCDF variable after the file name, "tt.nc?z"; a file whose
# own name holds the "?" is taken as it is.
variable=
case $grid in
    *.nc\?* | *.grd\?*) [ -e "$grid" ] || { variable=${grid##*\?} grid=${grid%\?*}; } ;;
esac
[ -r "$grid" ] || die "cannot read $grid"
# A netCDF grid by its name, or by its first bytes (classic, 64-bit offset,
# 64-bit data or HDF5-based netCDF-4) where .grd could also be GMT native.
netcdf=
case $grid in
    *.nc) netcdf=1 ;;
    *.grd) case $(od -An -tx1 -N4 -- "$grid" | tr -d ' \n') in
               43444601 | 43444602 | 43444605 | 89484446) netcdf=1 ;;
           esac ;;
esac
[ -n "$netcdf" ] || [ -z "$variable" ] || die "$grid is not netCDF, so it has no variable $variable"
[ -z "$stations" ] || [ -r "$stations" ] || die "cannot read $stations"
case $out in *.png) ;; *) die "the output name must end in .png" ;; esac
check_destination "$out"

# GMT is given absolute paths only, so that no file name can be taken for an
# option, and runs in a directory of its own, so that maps drawn side by side
# (batch runs) do not share GMT's session files.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$PWD/$1" ;; esac; }
grid=$(absolute "$grid")
out=$(absolute "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# GMT must be told the format of a native grid: it will not guess it for
# plotting. mox's 2-byte grids mark "no time" with 32767 (GMT's default is
# -32768) and count in units of 10 s, so they are scaled to hours on reading.
# A netCDF grid carries its scale and fill value, which GMT applies itself.
case $grid in *.i2) short=1 ;; esac
if [ -n "$netcdf" ]; then
    g=$grid${variable:+?$variable}
elif [ -n "$short" ]; then
    g="$grid=bs+n32767+s0.002777777777777778"
else
    g="$grid=bf"
fi

# The grid's bounds and its largest time, in hours (mox writes "degree" as
# units, so GMT must be told that the grid is geographic: -fg).
read -r w e s n tmax < <(gmt grdinfo -C -fg "$g" | awk '{print $2, $3, $4, $5, $7}') ||
    die "GMT cannot read $grid as a travel-time grid"
[ -n "$region" ] || region="$w/$e/$s/$n"
if [ -z "$proj" ]; then
    proj=$(awk -v s="$s" -v n="$n" -v w="$w" -v e="$e" \
        'BEGIN { if (s < -80 || n > 80) printf "N%g/16c\n", (w + e) / 2; else print "M16c" }')
fi
# Colours change every hour; labels every 1, 2 or 5 hours as the times grow.
read -r top ann < <(awk -v t="$tmax" 'BEGIN { if (t != t + 0 || t < 1) t = 1; top = int(t) + 1
    print top, (top <= 6 ? 1 : top <= 24 ? 2 : 5) }')

if [ -z "$epicentre" ]; then
    # mox's remark begins with the epicentre: "lon lat mm dd yy hh mi s rate [...]".
    # A native header holds it from byte 732. Of a netCDF grid GMT prints, after
    # "Remark: ", the attribute description, one of the three (with remark and
    # comment) that mox writes it to.
    if [ -n "$netcdf" ]; then
        # awk reads to the end, so that GMT never writes into a closed pipe.
        remark=$(gmt grdinfo "$g" | awk '!found && sub(/^.*: Remark: /, "") { print; found = 1 }') || remark=
    else
        remark=$(dd if="$grid" bs=1 skip=732 count=160 status=none | tr '\0' '\n' | head -n 1)
    fi
    epicentre=$(printf '%s\n' "$remark" |
        awk '$1 ~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/ && $2 ~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/ { print $1 "/" $2 }')
fi
if [ -n "$stations" ]; then
    # Fields as mox_pick reads them: blanks or a comma between, a Windows line end dropped.
    awk '{ sub(/\r$/, ""); gsub(/,/, " ") } !/^[#>]/ && NF >= 2 { print $1, $2 }' "$stations" >"$work/stations.txt"
fi
frame=(-Baf -BWSne)
[ -z "$title" ] || frame=(-Baf "-BWSne+t$title")

cd "$work"
export GMT_SESSION_NAME=mox_map_$$
gmt begin "$work/map" png
    gmt set MAP_FRAME_TYPE plain FONT_ANNOT_PRIMARY 8p FONT_LABEL 9p
    gmt makecpt -Cturbo -T0/"$top"/1
    gmt grdimage "$g" -fg -R"$region" -J"$proj" -Q "${frame[@]}"
    gmt grdcontour "$g" -fg -C1 -A"$ann"+f6p -W0.25p,black
    gmt coast -Da -Ggray70 -W0.25p,gray30
    if [ -s "$work/stations.txt" ]; then
        gmt plot "$work/stations.txt" -fg -St0.22c -Gwhite -W0.5p,black
    fi
    if [ -n "$epicentre" ]; then
        printf '%s\n' "$epicentre" | tr '/' ' ' | gmt plot -fg -Sa0.5c -Gred -W0.5p,black
    fi
    gmt colorbar -DJBC+w10c/0.25c+o0/0.9c -Bx"$ann"+l"travel time (hours)"
gmt end
# Only the reason of mv's message: its paths name the temporary directory.
moved=$(mv -- "$work/map.png" "$out" 2>&1) || die "cannot write $out: ${moved##*: }"
echo "mox_map.sh: wrote $out" >&2
