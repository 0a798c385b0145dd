#!/usr/bin/env bash
# One shard of an orla-batch run, as one task of a Slurm job array (submitted by
# scripts/slurm/submit). Task I of an array of N runs `orla-batch run ... --shard I/N` with as
# many threads as Slurm gave the task (SLURM_CPUS_PER_TASK).
#
# Environment (set by submit): ORLA_BATCH (the orla-batch program), ORLA_BATCH_ARGS (what comes
# after `run`, one argument a line), ORLA_WORKDIR (the folder to run in).
#SBATCH --job-name=orla-batch
#SBATCH --output=orla-batch-%A_%a.log
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?run this script through sbatch --array}"
count="${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX + 1))}"
threads="${SLURM_CPUS_PER_TASK:-1}"
mapfile -t args <<<"${ORLA_BATCH_ARGS}"
cd "${ORLA_WORKDIR:-.}"
export OMP_NUM_THREADS="$threads"
exec "${ORLA_BATCH:-orla-batch}" run "${args[@]}" \
  --shard "${SLURM_ARRAY_TASK_ID}/${count}" --threads "$threads"
