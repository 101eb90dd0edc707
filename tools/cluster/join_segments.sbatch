#!/usr/bin/env bash
# Joins the segments of a qfx render once every task of its job array has succeeded:
#   sbatch --dependency=afterok:ARRAY_JOB_ID join_segments.sbatch QFX OUT [-y] [--keep-parts]
# slurm_submit.sh submits it; the arguments reach qfx unchanged and are never read by a shell.
#SBATCH --job-name=qfx-join
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: sbatch --dependency=afterok:ID join_segments.sbatch QFX OUT [join options]" >&2
  exit 2
fi
qfx=$1
shift

echo "qfx join on $(uname -n)" >&2
exec "$qfx" join "$@"
