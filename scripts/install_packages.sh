#!/usr/bin/env bash
# usage: scripts/install_packages.sh COMPONENT...
#
# Installs Debian's packages for the optional components of the project, as
# root with apt-get, where they are missing. Components:
#   netcdf   netCDF grids in mox and mox_pick (libnetcdf-dev)
#   gmt      GMT, its coastlines, Ghostscript and GNU parallel (maps, the
#            interoperability tests, the batch script)
#   python   the Python module and its tests (pybind11, numpy, pytest,
#            xarray, netCDF4, matplotlib, pandas; venv, setuptools, wheel
#            and build for pip install . and python3 -m build)
#   catalogue  catalogues on dask.distributed into zarr stores, with a
#            progress bar (distributed, zarr, tqdm)
#   serve    mox_serve and its page (cpp-httplib, nlohmann-json, zlib, Leaflet)
#   browser  the page's browser test (Chromium, its driver, Selenium)
#
# A component that cannot be installed is named on standard error with the
# packages to install by hand; the exit status is then 1 (callers that go on
# without it ignore it). Nothing is installed for a component already present.
set -uo pipefail
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=$(command -v python3 || echo python3)

# The component's packages, and whether it is present already.
packages() {
    case $1 in
    netcdf) echo libnetcdf-dev ;;
    gmt) echo gmt gmt-gshhg-low ghostscript parallel ;;
    python)
        echo pybind11-dev python3-dev python3-numpy python3-pytest python3-xarray python3-netcdf4 python3-matplotlib \
            python3-pandas python3-venv python3-setuptools python3-wheel python3-build
        ;;
    catalogue) echo python3-distributed python3-zarr python3-tqdm ;;
    serve) echo libcpp-httplib-dev nlohmann-json3-dev zlib1g-dev libjs-leaflet ;;
    browser) echo chromium chromium-driver python3-selenium ;;
    *) return 1 ;;
    esac
}
present() {
    case $1 in
    netcdf) pkg-config --exists netcdf 2>/dev/null || [ -e /usr/include/netcdf.h ] ;;
    gmt) command -v gmt && command -v gs && command -v parallel ;;
    python)
        [ -e /usr/lib/cmake/pybind11/pybind11Config.cmake ] &&
            # -I: not the current directory, whose CMake build/ would pass for the package build.
            "$PYTHON" -I -c "import numpy, pytest, xarray, netCDF4, matplotlib, pandas, ensurepip, setuptools, wheel, build" ;;
    catalogue) "$PYTHON" -I -c "import distributed, zarr, tqdm" ;;
    serve)
        [ -e /usr/include/httplib.h ] && [ -e /usr/include/nlohmann/json.hpp ] && [ -e /usr/include/zlib.h ] &&
            [ -e /usr/share/javascript/leaflet/leaflet.js ] ;;
    browser) command -v chromedriver && "$PYTHON" -c "import selenium" ;;
    esac
} >/dev/null 2>&1

[ $# -gt 0 ] || {
    awk '/^# usage:/ { p = 1 } p && !/^#/ { exit } p { sub(/^# ?/, ""); print }' "$0" >&2
    exit 2
}
missing=()
for component in "$@"; do
    packages "$component" >/dev/null || {
        echo "install_packages.sh: no component named '$component'" >&2
        exit 2
    }
    present "$component" || missing+=("$component")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# One install a component: a package that cannot be had costs only its own.
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 && apt-get update -qq; then
    for component in "${missing[@]}"; do
        read -ra list < <(packages "$component")
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${list[@]}" >/dev/null
    done
fi
status=0
for component in "${missing[@]}"; do
    present "$component" && continue
    echo "install_packages.sh: $component is missing and could not be installed here: apt-get install $(packages "$component")" >&2
    status=1
done
exit "$status"
