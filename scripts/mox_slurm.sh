#!/usr/bin/env bash
#SBATCH --job-name=mox
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=4G
#SBATCH --time=02:00:00
#SBATCH --output=mox_%A_%a.log
#
# mox_slurm.sh - mox scenarios on a Slurm cluster, one per task of a job
# array: task N runs the N-th scenario of a catalogue in the format of
# mox_batch.sh, with the same outputs (OUTDIR/ID.b or .i2, ID.log, ID.txt).
#
# usage: sbatch --array=1-COUNT[%MAX] mox_slurm.sh [-o OUTDIR] [-s STATIONS] CATALOGUE BATHY [MOX_OPTION ...]
#   COUNT   the number of scenarios in the catalogue:
#             grep -cv -e '^#' -e '^[[:space:]]*$' CATALOGUE
#   MAX     how many tasks may run at once
#   the rest as for mox_batch.sh (run it without arguments for its usage)
# One CPU per task: mox counts the CPUs the task may use and computes on one;
# --cpus-per-task=2 lets it put a second thread on a CPU of its own. Memory grows with the grid, about 10 bytes
# per node: raise --mem for large grids, and --time for large grids at fine
# spacing (sbatch options on the command line override the #SBATCH lines at
# the top of this script).
# mox, mox_pick and mox_batch.sh must be on PATH on the compute nodes
# (cmake --install puts them together), or MOX_BATCH must name mox_batch.sh.
# Paths are taken from the directory sbatch was called in.
set -euo pipefail

usage() {
    # The header comment from its usage line to the first blank comment line.
    awk '/^# usage:/ { p = 1 } p && (!/^#/ || /^#$/) { exit } p { sub(/^# ?/, ""); print }' "$0" >&2
    exit 2
}
[ $# -gt 0 ] || usage

task=${SLURM_ARRAY_TASK_ID:-}
if [ -z "$task" ]; then
    echo "mox_slurm.sh: SLURM_ARRAY_TASK_ID is not set: submit with sbatch --array=1-COUNT" >&2
    exit 2
fi
# sbatch runs a copy of this script from its spool directory, so mox_batch.sh
# is looked for on PATH first, then beside this file when it runs in place.
batch=${MOX_BATCH:-$(command -v mox_batch.sh || true)}
[ -n "$batch" ] || batch=$(dirname -- "$0")/mox_batch.sh
if [ ! -r "$batch" ]; then
    echo "mox_slurm.sh: mox_batch.sh not found: put it on PATH or name it in MOX_BATCH" >&2
    exit 2
fi
exec bash "$batch" -n "$task" "$@"
