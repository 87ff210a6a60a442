#!/usr/bin/env bash
# Installs what is missing, builds the package into build/rlib and runs the fit demo.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/install-package.sh
# Leaf blocks are small, so extra OpenMP threads gain little and spinning threads stall badly on a
# busy machine; cap them as the tests do unless the caller chose a limit.
export OMP_THREAD_LIMIT="${OMP_THREAD_LIMIT:-2}"
Rscript --vanilla tools/demo.R
