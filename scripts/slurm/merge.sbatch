#!/usr/bin/env bash
# The merge after every shard of an orla-batch run has ended (submitted by scripts/slurm/submit
# with a dependency on the job array): builds the tables from the shards' records and fails,
# naming the clouds, when one is missing or failed.
#
# Environment (set by submit): ORLA_BATCH, ORLA_MERGE_ARGS (what comes after `merge`, one
# argument a line), ORLA_WORKDIR.
#SBATCH --job-name=orla-merge
#SBATCH --output=orla-merge-%j.log
set -euo pipefail
mapfile -t args <<<"${ORLA_MERGE_ARGS}"
cd "${ORLA_WORKDIR:-.}"
exec "${ORLA_BATCH:-orla-batch}" merge "${args[@]}"
