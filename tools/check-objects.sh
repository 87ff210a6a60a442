#!/usr/bin/env bash
# Fails when src/Makevars' OBJECTS and the .cpp files under src/ disagree.
set -euo pipefail
cd "$(dirname "$0")/../src"
listed=$(sed -e ':a' -e '/\\$/N; s/\\\n/ /; ta' Makevars | sed -n 's/^OBJECTS[.a-z]* *=//p' |
  tr ' \t' '\n\n' | grep '\.o$' | sed 's/\.o$/.cpp/' | sort -u)
ondisk=$(find . -name '*.cpp' | sed 's|^\./||' | sort)
if [ "$listed" != "$ondisk" ]; then
  echo "src/Makevars OBJECTS and the sources on disk differ:"
  diff <(echo "$listed") <(echo "$ondisk") || true
  exit 1
fi
