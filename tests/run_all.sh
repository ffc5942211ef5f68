#!/usr/bin/env bash
# Builds and runs every test twice: as released (with the Python module's
# tests), and under AddressSanitizer and UndefinedBehaviorSanitizer; then the
# solver's tests under ThreadSanitizer and the fuzz smoke step. Every step runs
# even when one before it failed, so that one run shows every failure. The
# last line sums the whole run, "N passed, M failed[, K skipped]", and the
# exit status is 1 when anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0 skipped=0

# The optional components' packages, where they can be installed (as root with
# apt-get): netCDF-C, GMT with Ghostscript and GNU parallel (the peer of the
# interoperability tests, its PNG output, the batch script), the Python
# module's and its tests', mox_serve's and its browser test's. Where a component
# cannot be installed the suite still runs: it is not built, or its tests
# skip with the reason.
scripts/install_packages.sh netcdf gmt python catalogue serve browser ||
    echo "run_all.sh: the tests of the components named above will skip" >&2
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=$(command -v python3 || echo python3)

# A step that is no test run (configuring, building) counts as one failure.
step() {
    "$@" || {
        echo "run_all.sh: failed: $*" >&2
        failed=$((failed + 1))
    }
}

# ctest of a test preset, whose build directory is DIR. Its counts join the
# run's; ctest names skipped tests but shows no output of theirs, so the
# reason each one gave is printed here from ctest's log.
run_ctest() {  # PRESET DIR
    local preset=$1 dir=$2 out=$logs/ctest.txt total=0 fails=0 skips
    ctest --preset "$preset" 2>&1 | tee "$out"
    read -r fails total < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$out")
    if [ "${total:-0}" -eq 0 ]; then
        echo "run_all.sh: ctest in $dir ran no test" >&2
        failed=$((failed + 1))
        return
    fi
    skips=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$out")
    passed=$((passed + total - fails - skips))
    failed=$((failed + fails))
    skipped=$((skipped + skips))
    [ "$skips" -eq 0 ] || {
        echo "Skipped in $dir, and why:"
        awk '
            /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); why = ""; within = 0; next }
            /: Skipped$/ { within = 1; next }
            /^\[  SKIPPED \]/ {
                if (within) print "  " name ": " (why == "" ? "(no reason given)" : why)
                within = 0; next
            }
            within { why = why (why == "" ? "" : " ") $0 }' "$dir/Testing/Temporary/LastTest.log"
    }
}

# The pytest tests of DIR on the release build: the Python module's
# (tests/python), with pytest of the interpreter the module is built for, and
# mox_serve's (tests/serve). Their counts join the run's; a module or server
# that was not built makes them skip with the reason, and a missing pytest
# counts as one skipped step.
run_pytest() {  # DIR
    local dir=$1 out=$logs/pytest.txt status summary n kind
    if ! "$PYTHON" -c "import pytest" >/dev/null 2>&1; then
        echo "Skipped: the tests of $dir: pytest is not installed for $PYTHON (Debian: python3-pytest)"
        skipped=$((skipped + 1))
        return
    fi
    MOX_BUILD_DIR="$root/build" MOX_SERVE_ARTEFACTS="$root/build/artefacts" \
        "$PYTHON" -m pytest "$root/$dir" -q -rs -p no:cacheprovider --color=no 2>&1 | tee "$out"
    status=${PIPESTATUS[0]}
    # pytest's summary, e.g. "2 failed, 104 passed, 3 skipped in 7.40s": the
    # last line of that form, not merely the last line, after which the
    # interpreter may still print (a crash prints its traceback instead).
    summary=$(grep -E '^[=[:space:]]*[0-9]+ [a-z]+.* in [0-9.]+s' "$out" | tail -n 1)
    while read -r n kind; do
        case $kind in
        passed) passed=$((passed + n)) ;;
        failed | error | errors) failed=$((failed + n)) ;;
        skipped) skipped=$((skipped + n)) ;;
        esac
    done < <(grep -oE '[0-9]+ (passed|failed|skipped|errors?)' <<<"$summary")
    # Status 5: nothing ran, which is right when every test module skipped.
    if [ "$status" -eq 5 ] && grep -qE '[0-9]+ skipped' <<<"$summary"; then
        return
    fi
    if [ "$status" -ne 0 ] && ! grep -qE '[0-9]+ (failed|errors?)' <<<"$summary"; then
        if [ -z "$summary" ]; then
            echo "run_all.sh: pytest ended with status $status and no summary for $dir (it crashed or could not start)" >&2
        else
            echo "run_all.sh: pytest ended with status $status though no test of $dir failed: $summary" >&2
        fi
        failed=$((failed + 1))
    fi
}

# The presets (CMakePresets.json) hold the build directories, types and
# options, warnings as errors among them.
step cmake --preset release
step cmake --build --preset release
run_ctest release build
run_pytest tests/python
# mox_serve's API, browser and load tests; the browser test's screenshot is
# kept in build/artefacts.
run_pytest tests/serve
step cmake --preset sanitize
step cmake --build --preset sanitize
run_ctest sanitize build-sanitize
# The solver's tests under ThreadSanitizer, two computations on two threads
# among them: the library shares no state between runs.
step cmake --preset tsan
step cmake --build --preset tsan
run_ctest tsan build-tsan

# Smoke step of the fuzz campaign (docs/robustness.md): every fuzz target for
# 30 seconds from its seeds, under the sanitizers, in a directory of its own so
# that it never mixes with a long campaign kept in build-fuzz. Each target
# counts once: passed, or failed with a finding.
FUZZ_BUILD="$root/build-fuzz-smoke" tests/fuzz/run.sh 30 2>&1 | tee "$logs/fuzz.txt"
fuzz_status=${PIPESTATUS[0]}
fuzz_ok=$(grep -c '^fuzz: [^ ]* ok ' "$logs/fuzz.txt")
fuzz_bad=$(grep -c '^fuzz: [^ ]* FINDING ' "$logs/fuzz.txt")
passed=$((passed + fuzz_ok))
failed=$((failed + fuzz_bad))
if [ "$fuzz_status" -ne 0 ] && [ "$fuzz_bad" -eq 0 ]; then
    echo "run_all.sh: the fuzz smoke step failed before it ran its targets" >&2
    failed=$((failed + 1))
fi

summary="$passed passed, $failed failed"
[ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
