#!/usr/bin/env bash
# The R tests once more, on a build with AddressSanitizer and UndefinedBehaviorSanitizer, as the
# package archive's extra checks run them: R starts with the ASan runtime preloaded (UBSan's
# arrives with the package library) and any sanitizer report fails the run. The build has a
# library of its own, build/sanitize/rlib, and its own Makevars, so neither build/rlib nor the
# user's ~/.R is touched. Writes "passed failed" counts to build/sanitize/counts.
set -uo pipefail
cd "$(dirname "$0")/.."
out=build/sanitize
rm -rf "$out"
mkdir -p "$out/rlib" "$out/pkg"
echo "0 1" >"$out/counts"  # until the tests have run

# A copy of the package, so the sanitized objects never land in src/ beside the normal build's.
tar -C . --exclude=./build --exclude=./.git -cf - . | tar -C "$out/pkg" -xf -
find "$out/pkg/src" \( -name '*.o' -o -name '*.so' \) -delete

# Every undefined behaviour halts at its first report, as every address error does.
cat >"$out/Makevars" <<'MAKEVARS'
CXX17 = g++ -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXX17FLAGS = -g -O1
MAKEVARS
# No test load: the library needs the ASan runtime preloaded, which the installer's R lacks.
if ! R_MAKEVARS_USER="$PWD/$out/Makevars" MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-multiarch \
  --no-test-load -l "$out/rlib" "$out/pkg" >"$out/install.log" 2>&1; then
  cat "$out/install.log"
  exit 1
fi

asan=$(gcc -print-file-name=libasan.so)
if [ ! -e "$asan" ]; then
  echo "no AddressSanitizer runtime ($asan)" >&2
  exit 1
fi
# R leaks on purpose at exit, and one test allocates a huge matrix to see R's allocation error.
LD_PRELOAD="$asan" \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  OMP_THREAD_LIMIT=2 \
  Rscript --vanilla tools/run-testthat.R "$out/counts.R" "$out/rlib" 2>&1 | tee "$out/testthat.log"
rc=${PIPESTATUS[0]}

# A report fails the run even where R survived it; so does an R that did not finish.
{ read -r pass fail <"$out/counts.R"; } 2>/dev/null || { pass=0; fail=0; rc=1; }
report=$(grep -m 1 -n -E 'ERROR: AddressSanitizer|runtime error:' "$out/testthat.log")
if [ -n "$report" ]; then
  echo "sanitizer report at line ${report%%:*} of $out/testthat.log: ${report#*:}" >&2
  fail=$((fail + 1))
elif [ "$rc" -ne 0 ]; then
  echo "the sanitized R tests ended with status $rc" >&2
  fail=$((fail + 1))
fi
echo "$pass $fail" >"$out/counts"
[ "$fail" -eq 0 ]
