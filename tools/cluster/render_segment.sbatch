#!/usr/bin/env bash
# One task of a Slurm job array renders one segment of a qfx render:
#   sbatch --array=0-$((N-1)) render_segment.sbatch QFX N EFFECT -i IN -o OUT [render options]
# The task's segment is its array index (qfx reads SLURM_ARRAY_TASK_ID for --segment auto/N).
# A segment already finished is skipped (-n), so submitting the render again renders only the
# missing ones; a -y among the render arguments renders every segment again.
# slurm_submit.sh submits this together with the join job; the arguments reach qfx unchanged
# and are never read by a shell.
#SBATCH --job-name=qfx-render
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=0-(N-1) render_segment.sbatch QFX N RENDER-ARGUMENTS..." >&2
  exit 2
fi
qfx=$1
segments=$2
shift 2

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "render_segment.sbatch: not running as a job array task (no SLURM_ARRAY_TASK_ID)" >&2
  exit 2
fi

# Render on the processors Slurm gave the task (--cpus-per-task, --exclusive), not on every
# processor of a node that other tasks share; a --threads among the render options wins.
cpus=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-}}
threads=()
if [[ $cpus =~ ^[1-9][0-9]{0,5}$ ]]; then
  threads=(--threads "$((cpus > 256 ? 256 : cpus))")
fi

# Without -y or -n a finished segment would be refused and the task would fail.
existing=(-n)
for a in "$@"; do
  case $a in
    --) break ;;
    -y | --overwrite | -n | --no-overwrite) existing=() ;;
  esac
done

echo "qfx segment ${SLURM_ARRAY_TASK_ID}/${segments} on $(uname -n)" >&2
exec "$qfx" render --segment "auto/$segments" "${threads[@]}" "${existing[@]}" "$@"
