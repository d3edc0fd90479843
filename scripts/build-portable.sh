#!/usr/bin/env bash
# Builds the launcher and qpa inside a Debian 11 (bullseye) root, so that both start on every x86-64
# Linux with glibc 2.17 or later, and checks that their symbol versions stay at that floor.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: scripts/build-portable.sh
Builds the launcher, the stand-in proxy library and qpa (linked statically) inside a Debian 11
(bullseye) root and writes them to build-portable/bin. The root is made once with debootstrap,
from the Debian archive that the host's apt sources name, and kept in build-portable/root for
later runs. Fails with one line when a symbol of the launcher or of qpa needs a version above
GLIBC_2.17 or GLIBCXX_3.4.19, or when qpa needs a shared library. Runs as root; installs
debootstrap on the host when it is missing.
USAGE
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "build-portable: unknown argument $1 (see --help)" >&2
  exit 1
fi

fail() {
  echo "build-portable: $*" >&2
  exit 1
}

out=build-portable
root=$out/root
suite=bullseye
# What the launcher, the stand-in and qpa need to build, and nothing more. Debian 11 has no CLI11:
# qpa's command-line parser comes from the host's own Debian package (header-only, no dependencies).
packages=(g++ make cmake libboost-dev libelf-dev zlib1g-dev nlohmann-json3-dev)
host_packages=(libcli11-dev)
glibc_floor=2.17
glibcxx_floor=3.4.19

[ "$(id -u)" -eq 0 ] || fail "must run as root: debootstrap and entering the root need it"
mkdir -p "$out"
scripts/make_root.sh "$suite" "$root" "${packages[@]}" || fail "cannot make the $suite root"

# The sources, with their times kept so that the build in the root rebuilds only what changed.
rm -rf "$root/src"
mkdir "$root/src"
tar -C . --exclude=./.git --exclude='./build*' --exclude=./.cache -cf - . | tar -C "$root/src" -xf -

# A private mount namespace gives the root its own /proc, which ends with the command: nothing is
# left mounted, whatever happens to this script.
in_root() {
  unshare --mount-proc=/proc --root="$root" --wd=/ \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C "$@"
}
# The host's packages that the root's suite lacks, installed from the host's Debian archive; the
# root keeps them.
for package in "${host_packages[@]}"; do
  in_root dpkg -s "$package" >/dev/null 2>&1 && continue
  rm -rf "$root/tmp/host-packages"
  mkdir -p "$root/tmp/host-packages"
  (cd "$root/tmp/host-packages" && apt-get download -qq "$package") >"$out/apt.log" 2>&1 &&
    in_root sh -c 'dpkg -i /tmp/host-packages/*.deb' >>"$out/apt.log" 2>&1 ||
    fail "cannot install the host's $package in the $suite root; see $out/apt.log"
  rm -rf "$root/tmp/host-packages"
done

rm -rf "$out/bin"
in_root cmake -S /src -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_TOOLS=ON -DKORVEL_STATIC_QPA=ON >"$out/build.log" 2>&1 &&
  in_root cmake --build /build -j2 --target launcher qxzekztvrt qpa >>"$out/build.log" 2>&1 ||
  fail "the build in the $suite root failed; see $out/build.log"

# Every symbol that PROGRAM takes from the C and C++ libraries, with its version; any above the
# floor is named.
symbols_above_floor() {
  in_root objdump -T "$1" |
    awk -v glibc="$glibc_floor" -v glibcxx="$glibcxx_floor" '
    function newer(a, b,   x, y, n, i) {
      n = split(a, x, ".")
      split(b, y, ".")
      for (i = 1; i <= n || i in y; i++) {
        if (x[i] + 0 != y[i] + 0) return x[i] + 0 > y[i] + 0
      }
      return 0
    }
    /\*UND\*/ && match($0, /GLIBC(XX)?_[0-9.]+/) {
      version = substr($0, RSTART, RLENGTH)
      split(version, part, "_")
      floor = part[1] == "GLIBC" ? glibc : glibcxx
      if (newer(part[2], floor)) {
        found = found sep $NF " needs " version
        sep = ", "
      }
    }
    END { print found }'
}
for program in launcher qpa; do
  above=$(symbols_above_floor "/build/bin/$program") ||
    fail "cannot list the dynamic symbols of $program with objdump"
  [ -z "$above" ] ||
    fail "$program needs more than GLIBC_$glibc_floor and GLIBCXX_$glibcxx_floor: $above"
done
# qpa is static: it names no interpreter and needs no library, so that it runs in a bare root too.
needs=$(in_root readelf -ld /build/bin/qpa | grep -E 'NEEDED|Requesting program interpreter') || true
[ -z "$needs" ] || fail "qpa is not linked statically: $needs"

rm -rf "$out/bin.partial"
mkdir "$out/bin.partial"
cp "$root/build/bin/launcher" "$root/build/bin/libqxzekztvrt.so" "$root/build/bin/qpa" \
  "$out/bin.partial/"
mv "$out/bin.partial" "$out/bin"
echo "build-portable: wrote $out/bin/launcher and $out/bin/qpa" >&2
