#!/usr/bin/env bash
# Builds the portable launcher and qpa in their Debian 11 root, runs the end-to-end suite against
# the launcher, runs both inside that root, checks a runtime library built in a Debian 13 root, and
# checks deployments against the shared Debian roots with qpa check --target. Runs as root, after
# tests/run_tests.sh (which builds the suite).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-portable.sh
scripts/make_roots.sh debian-11 debian-13
KORVEL_TEST_LAUNCHER="$PWD/build-portable/bin/launcher" ctest --preset default -L e2e
KORVEL_TEST_LAUNCHER="$PWD/build-portable/bin/launcher" build/tests/debian11_root_e2e_tests
build/tests/debian13_runtime_e2e_tests
build/tests/target_roots_e2e_tests
