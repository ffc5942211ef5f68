#!/usr/bin/env bash
# usage: demo/run_serve.sh [mox_serve options]
#
# Serves the demo's ocean (demo/out/demo_bathy.b, made by demo/run_demo.sh,
# which runs first when it is missing) and its stations with mox_serve, on
# http://127.0.0.1:8642/ unless -p says otherwise; Ctrl-C stops it. Installs
# mox_serve's packages where it can (as root with apt-get) and builds it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/demo/out"

"$root/scripts/install_packages.sh" serve || {
    echo "run_serve.sh: mox_serve cannot be built without its packages (above)" >&2
    exit 1
}
[ -e "$out/demo_bathy.b" ] || "$root/demo/run_demo.sh"
# The configure looks for the packages again, also in a build made before they were there.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release |
    sed -n '/^-- Optional components/,/^-- Configuring done/{/^-- Configuring done/d;p}'
cmake --build "$build" -j2 --target mox_serve >/dev/null
exec "$build/serve/mox_serve" "$out/demo_bathy.b" -s "$root/demo/stations.txt" "$@"
