#!/usr/bin/env bash
# Source coverage of the fuzz corpora: builds the targets for coverage into
# build-fuzz-coverage, runs each once over its seeds and the corpus that
# run.sh kept, and prints the line and branch coverage of the program's code.
#
#   tests/fuzz/coverage.sh [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fuzz=${FUZZ_BUILD:-$root/build-fuzz}
out=$root/build-fuzz-coverage
FUZZ_COVERAGE=1 "$root/tests/fuzz/build.sh" "$out"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <"$out/targets"
mkdir -p "$out/profiles"
objects=()
for t in "${targets[@]}"; do
  mkdir -p "$fuzz/corpus/$t"
  LLVM_PROFILE_FILE="$out/profiles/$t.profraw" "$out/$t" -runs=0 "$fuzz/corpus/$t" "$root/tests/fuzz/seeds/$t" \
    >"$out/profiles/$t.log" 2>&1
  llvm-profdata-14 merge -sparse "$out/profiles/$t.profraw" -o "$out/profiles/$t.profdata"
  echo "== $t"
  llvm-cov-14 report "$out/$t" -instr-profile="$out/profiles/$t.profdata" \
    "$root/support" "$root/solver" "$root/mox" "$root/sampler" | tail -n 1
  objects+=(-object "$out/$t")
done
llvm-profdata-14 merge -sparse "$out"/profiles/*.profraw -o "$out/profiles/all.profdata"
echo "== all targets together"
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$out/profiles/all.profdata" \
  "$root/support" "$root/solver" "$root/mox" "$root/sampler"
