#!/usr/bin/env bash
# Sampler benchmark: ns per tree per observation per iteration and peak memory of every case of
# n {1000, 10000} x M {50, 200} x leaves {constant, constant_z, cosine5, cosine10, cosine20} x
# threads {1, 2, 4, 8}, each fit in its own process, alternating threads and builds; prints the
# medians of paired time ratios against one thread and against the reference build, and whether
# the saved draws are identical to one thread's and agree with the reference's to 1e-9. Then
# prediction from a fit's saved trees (n 1000, M 200) at 1,000 and 10,000 new points, in ns per
# draw per tree per observation, at 1, 2, 4 and 8 threads against the reference build at one.
# Run from the repository root after tools/install-package.sh. Options (comma lists, or none):
#   --lib=build/rlib --ref=build/ref-rlib (or none) --reps=3 --n=1000,10000 --M=50,200
#   --leaves=constant,constant_z,cosine5,cosine10,cosine20 --predict=constant,cosine10
#   --n_new=1000,10000 --threads=1,2,4,8 (the first is the base of the ratios; a number also
#   sets OMP_DYNAMIC=false, "default" sets neither)
#   --threads_ref=1 (the sampler's reference runs at these; the first is the base of vs_ref_1)
#   --setting=realistic (or legacy, see sampler_case.R) --burn=100
#   --yardstick=none (or a leaf model, e.g. constant: the reference's fits with those leaves
#   at each n and M on one thread, in the same alternation, as the base of new_vs_yard)
#   --clock=elapsed (or cpu: the processes' processor time, for one thread on a loaded machine)
#   --busy=0 (loaded mode: that many spinning processes beside every measured run, each bounded
#   by timeout and ended by its PID) --chains=1 (parallel-chains mode: that many fits, or
#   predictions, at once, each at the thread setting; the time is their mean)
#   --iters=0 (iterations of the shorter fit of each case; 0 for the rule in sampler_bench.R)
# On a shared machine: --busy=8 --threads=1,default, or --chains=4 --threads=1,default, with
#   --ref=none; vs_1 is then the one-thread time over the default's, in the same run.
# For the eight-thread target: --n=100000 --M=200 --leaves=cosine10 --threads=1,8 --predict=none
# The reference build: git archive COMMIT | tar -x -C DIR, then
#   R CMD INSTALL --no-multiarch -l build/ref-rlib DIR
set -euo pipefail
cd "$(dirname "$0")/.."
exec Rscript --vanilla bench/sampler_bench.R "$@"
