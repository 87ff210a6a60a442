#!/usr/bin/env bash
# Sampler benchmark: ns per tree per observation per iteration and peak memory of every case of
# n {1000, 10000} x M {50, 200} x leaves {constant, constant_z, cosine5, cosine10, cosine20},
# one thread, each fit in its own process, alternating with the reference build; prints the
# median of paired time ratios and whether the two builds' saved draws agree to 1e-9. Then
# prediction from a fit's saved trees (n 1000, M 200) at 1,000 and 10,000 new points, in ns per
# draw per tree per observation, at 1, 2, 4 and 8 threads against the reference build at one.
# Run from the repository root after tools/install-package.sh. Options (comma lists, or none):
#   --lib=build/rlib --ref=build/ref-rlib (or none) --reps=3 --n=1000,10000 --M=50,200
#   --leaves=constant,constant_z,cosine5,cosine10,cosine20 --predict=constant,cosine10
#   --n_new=1000,10000 --threads=1,2,4,8
# The reference build: git archive COMMIT | tar -x -C DIR, then
#   R CMD INSTALL --no-multiarch -l build/ref-rlib DIR
set -euo pipefail
cd "$(dirname "$0")/.."
exec Rscript --vanilla bench/sampler_bench.R "$@"
