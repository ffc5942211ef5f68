#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into a directory of their own (default
# build-fuzz at the top of the repository), apart from the main build.
#
# The targets link the library as it is, without the programs' main
# functions: every failure is a thrown mox_error, which the harness catches
# and records as main would print it (tests/fuzz/harness.h).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out/obj"

cxx=""
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null; then cxx=$c; break; fi
done
if [ -z "$cxx" ] || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     "$cxx" -x c++ -fsanitize=fuzzer,address,undefined -o "$out/probe" - 2>/dev/null; then
  echo "fuzz: installing clang and its fuzzer runtime" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev >/dev/null
  cxx=clang++-14
fi

# Bit-exact arithmetic as in the main build; every report stops the run.
# FUZZ_COVERAGE=1 builds for source coverage instead (coverage.sh), without sanitizers
# and so without the targets' memory cap (harness.h).
flags=(-std=c++20 -O2 -g -I"$root" -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all)
# The tests' grid-file helpers are shared; the paths of the built programs
# that they also know are of no use here, where mox runs in-process.
programs=(-DMOX_EXE='""' -DMOX_PICK_EXE='""')
link_flags=(-fsanitize=fuzzer,address,undefined)
instrument=(-fsanitize=fuzzer-no-link)
if [ "${FUZZ_COVERAGE:-0}" = 1 ]; then
  flags=(-std=c++20 -O1 -g -I"$root" -ffp-contract=off -fno-fast-math -fprofile-instr-generate -fcoverage-mapping)
  link_flags=(-fsanitize=fuzzer -fprofile-instr-generate)
  instrument=()
fi

# Every source of the library, so that a new one needs no edit here; the two
# main functions stay out, since the targets call mox_run and mox_pick_run.
sources=()
for s in "$root"/support/*.cpp "$root"/solver/*.cpp "$root"/mox/*.cpp "$root"/sampler/*.cpp; do
  s=${s#"$root"/}
  case $s in mox/main.cpp | sampler/mox3_pick.cpp) continue ;; esac
  sources+=("$s")
done

compile() {  # source object extra-flags...
  local src=$1 obj=$2; shift 2
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$0" -nt "$obj" ] ||
     [ -n "$(find "$root/support" "$root/solver" "$root/mox" "$root/sampler" "$root/tests/fuzz" "$root/tests/common" -name '*.h' -newer "$obj")" ]; then
    "$cxx" "${flags[@]}" "${programs[@]}" "$@" -c "$src" -o "$obj"
    return 0
  fi
  return 1
}

objects=()
for s in "${sources[@]}"; do
  o="$out/obj/$(echo "$s" | tr / _).o"
  # The bucket queue walks its window key by key, thousands of empty buckets
  # per run on coarse global grids: coverage of that walk would dominate the
  # time of whole runs and tells nothing about inputs. It keeps its sanitizers.
  cov=("${instrument[@]}")
  [ "$s" = solver/bucket_queue.cpp ] && cov=()
  compile "$root/$s" "$o" "${cov[@]}" || true
  objects+=("$o")
done
for s in tests/fuzz/harness.cpp tests/fuzz/fixtures.cpp tests/common/test_files.cpp; do
  o="$out/obj/$(echo "$s" | tr / _).o"
  compile "$root/$s" "$o" "${instrument[@]}" || true
  objects+=("$o")
done

targets=()
for t in "$root"/tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$t" .cpp)
  compile "$t" "$out/obj/$name.o" "${instrument[@]}" || true
  "$cxx" "${flags[@]}" "${link_flags[@]}" "$out/obj/$name.o" "${objects[@]}" -o "$out/$name"
  targets+=("$name")
done
echo "${targets[@]}" >"$out/targets"
