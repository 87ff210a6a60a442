#!/usr/bin/env bash
# Builds the C++ tests against the library sources and runs them under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
# RelWithDebInfo's flags without -g: debug information is a fifth of the compile time, which
# dominates this stage on a small machine. A developer's own build keeps it (CMakeLists.txt).
cmake -S tests/cpp -B build/cpp -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  >build/cmake.log 2>&1 || {
  cat build/cmake.log
  exit 1
}
cmake --build build/cpp -j"$(nproc)" >build/cpp-build.log 2>&1 || {
  grep -E -A5 'error|Error' build/cpp-build.log | head -80
  exit 1
}
ctest --test-dir build/cpp -j"$(nproc)" --timeout 300 --output-on-failure "$@"
