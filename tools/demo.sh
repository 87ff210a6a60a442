#!/usr/bin/env bash
# Installs what is missing, builds the package into build/rlib and runs the fit demo.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/install-package.sh
Rscript --vanilla tools/demo.R
