#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz preset; with FUZZ_COVERAGE=1 the
# fuzz-coverage preset, for source coverage without sanitizers) into a
# directory of their own (default build-fuzz at the top of the repository),
# apart from the main build. The targets and the file `targets`, which names
# them, lie at the top of that directory.
#
# The targets link the library as it is, without the programs' main
# functions: every failure is a thrown mox_error, which the harness catches
# and records as main would print it (tests/fuzz/harness.h).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"

if ! command -v clang++-14 >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++-14 -x c++ -fsanitize=fuzzer,address,undefined -o "$out/probe" - 2>/dev/null; then
  echo "fuzz: installing clang and its fuzzer runtime" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
fi

preset=fuzz
[ "${FUZZ_COVERAGE:-0}" = 1 ] && preset=fuzz-coverage
cmake --preset "$preset" -B "$out" >"$out/configure.log" || { cat "$out/configure.log" >&2; exit 1; }
read -r -a targets <"$out/targets"
cmake --build "$out" -j2 --target "${targets[@]}" >"$out/build.log" || { tail -n 60 "$out/build.log" >&2; exit 1; }
