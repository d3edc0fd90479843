#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing), then configures and
# builds with the given CMake preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

# xfsprogs: the XFS that a test and the copy benchmark make on a loop device; qemu-user runs the
# ISA-level tests on an emulated CPU of the baseline level; strace: the tests that kill qpa at
# chosen system calls; libseccomp-dev: the filter that refuses new namespaces in the sandbox's tests.
packages=(cmake make g++ libboost-dev libcli11-dev nlohmann-json3-dev libgtest-dev
  valgrind libbenchmark-dev libelf-dev xfsprogs qemu-user strace libseccomp-dev)
# The fuzzers build with clang and link its fuzzing runtime.
if [ "$preset" = fuzz ]; then packages+=(clang-14 libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake --preset "$preset"
cmake --build --preset "$preset"
