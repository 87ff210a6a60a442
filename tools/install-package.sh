#!/usr/bin/env bash
# Builds and installs the package into build/rlib, a library of its own. Objects are rebuilt
# every time: make does not track header changes, and a stale object links to a gone symbol.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/check-objects.sh
mkdir -p build/rlib
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --preclean --no-multiarch -l build/rlib . >build/install.log 2>&1 || {
  cat build/install.log
  exit 1
}
