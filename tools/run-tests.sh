#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs the R and C++ layers, then the R
# tests again on a sanitized build and a fixed sample of fuzzed routine calls, and ends with one
# line counting all of them (the fuzz sample counts as one test).
set -uo pipefail
cd "$(dirname "$0")/.."
# Each stage says when it starts, so a slow run shows where its time went.
stage() { echo "== $1 (at ${SECONDS} s)"; }
tools/install-deps.sh || exit 1
mkdir -p build
tools/install-package.sh || exit 1

stage "R tests"
# Two threads at most: run-testthat.R sets the cap, which every routine call reads.
Rscript --vanilla tools/run-testthat.R build/testthat-counts
read -r r_pass r_fail <build/testthat-counts || { r_pass=0; r_fail=1; }

stage "C++ tests"
tools/run-cpp-tests.sh | tee build/ctest.log
cpp_rc=${PIPESTATUS[0]}
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' build/ctest.log | tail -n 1)
if [ -n "$line" ]; then
  c_fail=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  c_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  c_pass=$((c_total - c_fail))
else
  c_pass=0
  c_fail=1
fi
[ "$cpp_rc" -ne 0 ] && [ "$c_fail" -eq 0 ] && c_fail=1

stage "R tests under AddressSanitizer and UndefinedBehaviorSanitizer"
tools/run-sanitized-tests.sh
read -r s_pass s_fail <build/sanitize/counts || { s_pass=0; s_fail=1; }

stage "Fuzz sample"
if OMP_THREAD_LIMIT=2 Rscript --vanilla tools/fuzz.R --seed 1 --calls 300; then
  f_pass=1
  f_fail=0
else
  f_pass=0
  f_fail=1
fi

echo "all stages in ${SECONDS} s"
echo "R: $r_pass passed, $r_fail failed; C++: $c_pass passed, $c_fail failed;" \
  "sanitized R: $s_pass passed, $s_fail failed; fuzz sample: $f_pass passed, $f_fail failed"
echo "$((r_pass + c_pass + s_pass + f_pass)) passed, $((r_fail + c_fail + s_fail + f_fail)) failed"
[ "$((r_fail + c_fail + s_fail + f_fail))" -eq 0 ]
