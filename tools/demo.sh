#!/usr/bin/env bash
# Installs what the demo needs when it is missing (not the test tools), builds the package into
# build/rlib and runs the fit demo.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --demo
tools/install-package.sh
Rscript --vanilla tools/demo.R
