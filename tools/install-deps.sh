#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing: the
# sanitized test run needs the sanitizer runtimes of the system compiler (gcc 12's sonames), the
# fuzz driver prlimit from util-linux. With --demo, only what building the package needs.
set -euo pipefail
pkgs="r-base-dev r-cran-rcpp r-cran-rcpparmadillo g++ make"
if [ "${1:-}" != "--demo" ]; then
  pkgs="$pkgs r-cran-testthat googletest libgtest-dev cmake libasan8 libubsan1 util-linux"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages:$missing (run this as root to install them)" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing >/dev/null
