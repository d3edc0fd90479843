#!/usr/bin/env bash
# Makes the package and tests it: lintian, the man pages and the bash completion on this host, and
# its installation in the Debian 11 and 13 roots. Runs as root, after tests/run_portable_tests.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/package.sh
scripts/make_roots.sh debian-11 debian-13

missing=()
for p in lintian man-db bash; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake --build --preset default --target package_e2e_tests
build/tests/package_e2e_tests
