#!/usr/bin/env bash
# coast_tight_figure.sh - the picture of docs/coast_tight.md: a tsunami from
# the 2004 Sumatra epicentre (95.85E, 3.3N) on 20-arc-minute bathymetry of
# 90..125E, 10S..25N that scripts/mox_coast_bathy.sh makes from GMT's
# coastlines; hourly contours without -C (left) and with -C (right) over the
# grid's own land nodes (grey, one cell each), in red where -C makes the
# front arrive later (dark red: not at all).
#
# usage: coast_tight_figure.sh [-m MOX] [-b MOX_BENCH] [-i SPACING] OUT.png
#   OUT.png       the picture to write
#   -m MOX        the mox program [build/mox/mox of this tree]
#   -b MOX_BENCH  also print the table of changed nodes of mox_bench changes
#                 (build-bench/bench/mox_bench or build/bench/mox_bench)
#   -i SPACING    node spacing as mox_coast_bathy.sh takes it [20m]
# Needs GMT 6 with its coastlines and Ghostscript (Debian: apt-get install gmt
# gmt-gshhg-low ghostscript). Works offline; the same arguments give the same
# picture.
set -euo pipefail

here=$(dirname -- "$(readlink -f -- "$0")")
# usage, die and check_destination, shared with the user scripts.
# shellcheck source=SCRIPTDIR/../scripts/mox_script_common.sh
. "$here/../scripts/mox_script_common.sh"

mox=$here/../build/mox/mox bench='' inc=20m
while getopts ':m:b:i:' opt; do
    case $opt in
        m) mox=$OPTARG ;;
        b) bench=$OPTARG ;;
        i) inc=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
out=$1
command -v gmt >/dev/null 2>&1 || die "GMT is not installed (Debian: apt-get install gmt gmt-gshhg-low ghostscript)"
[ -x "$mox" ] || die "cannot run $mox (build mox, or give it with -m)"
[ -z "$bench" ] || [ -x "$bench" ] || die "cannot run $bench"
case $out in *.png) ;; *) die "the output name must end in .png" ;; esac
check_destination "$out"
case $out in /*) ;; *) out=$PWD/$out ;; esac
mox=$(readlink -f -- "$mox")
[ -z "$bench" ] || bench=$(readlink -f -- "$bench")

region=90/125/-10/25 epicentre=95.85/3.3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$here/../scripts/mox_coast_bathy.sh" "$region" "$inc" bathy.b 2>/dev/null
"$mox" bathy.b -E"$epicentre" -Tplain.b 2>/dev/null
"$mox" bathy.b -E"$epicentre" -C -Ttight.b 2>/dev/null
[ -z "$bench" ] || "$bench" changes plain.b tight.b bathy.b

export GMT_SESSION_NAME=mox_coast_tight_$$
# The grid's land nodes as cells, land where the depth is not negative;
# the nodes where -C delays the front by more than a second.
gmt grdmath bathy.b=bf 0 GE 0 NAN = land.nc
gmt grdmath tight.b=bf plain.b=bf SUB 0.0003 GT 0 NAN = later.nc
gmt grdmath tight.b=bf ISNAN plain.b=bf ISNAN NOT AND 0 NAN = lost.nc
# One colour each: land, later, not reached at all.
printf '0 gray60 2 gray60\n' >land.cpt
printf '0 255/150/150 2 255/150/150\n' >later.cpt
printf '0 darkred 2 darkred\n' >lost.cpt
gmt begin figure png E150
    gmt set MAP_FRAME_TYPE plain FONT_ANNOT_PRIMARY 7p FONT_TITLE 9p
    gmt subplot begin 1x2 -Fs8c/8c -M0.3c -R"$region" -JM8c -Baf -BWSne
        for panel in plain tight; do
            gmt subplot set
            [ $panel = plain ] && title="without -C" || title="with -C"
            gmt basemap -B+t"$title"
            if [ $panel = tight ]; then
                gmt grdimage later.nc -fg -Clater.cpt -Q -nn
                gmt grdimage lost.nc -fg -Clost.cpt -Q -nn
            fi
            gmt grdimage land.nc -fg -Cland.cpt -Q -nn
            gmt grdcontour $panel.b=bf -fg -C1 -A1+f6p -Gd4c -W0.35p,black
            echo "$epicentre" | tr '/' ' ' | gmt plot -Sa0.4c -Gyellow -W0.5p,black
        done
    gmt subplot end
gmt end
moved=$(mv -- "$work/figure.png" "$out" 2>&1) || die "cannot write $out: ${moved##*: }"
echo "coast_tight_figure.sh: wrote $out" >&2
