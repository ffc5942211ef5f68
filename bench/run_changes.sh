#!/usr/bin/env bash
# What each change bought: mox as built at each of the given commits, run on
# the same grids in one session, taking turns, the smallest wall time of
# MOX_BENCH_RUNS runs (default 3) counting. Each commit's mox is built once
# (the bench preset, in a detached worktree) and kept under
# MOX_BENCH_DIR/builds/<commit>. The outputs must be the same bytes after the
# header's command line; a row says so.
#
#   bench/run_changes.sh GRID[:EPICENTRE] ... -- COMMIT ...
#
# GRID is a bathymetry file (e.g. one that bench/run_bench.sh made in
# MOX_BENCH_DIR, default /tmp/mox_bench); EPICENTRE defaults to 160/20.
# A commit given as NAME-x1 runs NAME's mox with -x1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="${MOX_BENCH_DIR:-/tmp/mox_bench}"
runs="${MOX_BENCH_RUNS:-3}"
grids=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do grids+=("$1"); shift; done
[ $# -gt 1 ] || { echo "usage: bench/run_changes.sh GRID[:EPICENTRE] ... -- COMMIT ..." >&2; exit 2; }
shift
commits=("$@")

mox_of() { # commit: prints the path of its mox, building it once
  local hash dir tree
  hash=$(git -C "$root" rev-parse --short=12 "$1^{commit}")
  dir="$work/builds/$hash"
  if [ ! -x "$dir/mox" ]; then
    tree="$work/builds/tree-$hash"
    git -C "$root" worktree add -q --detach "$tree" "$hash"
    (cd "$tree" && cmake --preset bench >/dev/null && cmake --build --preset bench --target mox >/dev/null)
    mkdir -p "$dir"
    cp "$tree/build-bench/mox/mox" "$dir/mox"
    git -C "$root" worktree remove --force "$tree"
  fi
  echo "$dir/mox"
}

programs=(); options=()
for c in "${commits[@]}"; do
  case "$c" in
    *-x1) programs+=("$(mox_of "${c%-x1}")"); options+=(-x1) ;;
    *) programs+=("$(mox_of "$c")"); options+=("") ;;
  esac
done

for g in "${grids[@]}"; do
  grid=${g%%:*}; epi=160/20
  [ "$grid" != "$g" ] && epi=${g#*:}
  declare -A best=()
  for _ in $(seq "$runs"); do
    for n in "${!programs[@]}"; do
      out="$work/change_$n.b"
      # shellcheck disable=SC2086 # an empty option is no argument
      /usr/bin/time -f "%e" -o "$work/change_time.txt" "${programs[$n]}" "$grid" -E"$epi" -T"$out" ${options[$n]} >/dev/null 2>&1
      s=$(cat "$work/change_time.txt")
      if [ -z "${best[$n]:-}" ] || awk "BEGIN{exit !($s < ${best[$n]})}"; then best[$n]=$s; fi
    done
  done
  echo "$(basename "$grid") from $epi:"
  for n in "${!programs[@]}"; do
    same=yes
    cmp -s -i 732 "$work/change_0.b" "$work/change_$n.b" || same=NO
    printf "  %-28s %8.2f s   same bytes: %s\n" "${commits[$n]}" "${best[$n]}" "$same"
  done
  unset best
done
