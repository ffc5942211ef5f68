#!/usr/bin/env bash
# Builds from scratch and runs every test twice: as released, and under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# GMT (the peer of the interoperability tests), Ghostscript (its PNG output)
# and GNU parallel (the batch script). Where they cannot be installed the suite
# still runs, and the tests that need them skip with the reason.
if ! { command -v gmt && command -v gs && command -v parallel; } >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            gmt gmt-gshhg-low ghostscript parallel >/dev/null; } ||
            echo "run_all.sh: GMT, Ghostscript or GNU parallel could not be installed; their tests will skip" >&2
    else
        echo "run_all.sh: GMT, Ghostscript or GNU parallel missing and not installable here; their tests will skip" >&2
    fi
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOX_SANITIZE=ON
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2
# Smoke step of the fuzz campaign (docs/robustness.md): every fuzz target for
# 30 seconds from its seeds, under the sanitizers, in a directory of its own so
# that it never mixes with a long campaign kept in build-fuzz.
FUZZ_BUILD="$root/build-fuzz-smoke" tests/fuzz/run.sh 30
