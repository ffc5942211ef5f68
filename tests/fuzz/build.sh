#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into a directory of their own (default
# build-fuzz at the top of the repository), apart from the main build.
#
# The code under test ends the process with exit() on every fatal path. Its
# objects get exit, calloc, malloc, realloc, free, fopen and fclose renamed to
# the harness's functions, so that an ending returns to the target with its
# code and what it left behind is released (tests/fuzz/harness.h).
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
objcopy=objcopy
command -v objcopy >/dev/null || objcopy=llvm-objcopy-14

# Bit-exact arithmetic as in the main build; every report stops the run.
# FUZZ_COVERAGE=1 builds for source coverage instead (coverage.sh), without sanitizers.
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

sources=(support/numeric.cpp support/grid_file.cpp support/bathy.cpp
         solver/slowness.cpp solver/stencil.cpp solver/node_queue.cpp solver/bucket_queue.cpp
         solver/link_time.cpp solver/propagate.cpp solver/source_rate.cpp
         mox/command_line.cpp mox/epicenter.cpp mox/write_times.cpp mox/run.cpp
         sampler/read_mox.cpp sampler/pick.cpp sampler/mox3_pick.cpp)
renames=(--redefine-sym exit=fuzz_exit --redefine-sym calloc=fuzz_calloc --redefine-sym malloc=fuzz_malloc
         --redefine-sym realloc=fuzz_realloc --redefine-sym free=fuzz_free --redefine-sym fopen=fuzz_fopen
         --redefine-sym fclose=fuzz_fclose --redefine-sym main=mox_pick_main)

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
  if compile "$root/$s" "$o.tmp" "${cov[@]}"; then
    "$objcopy" "${renames[@]}" "$o.tmp" "$o"
  fi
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
