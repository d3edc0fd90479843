#!/usr/bin/env bash
# Writes qpa/profiles/: the Debian profiles from the libraries of debootstrap roots, the others cut
# from a generated profile at the documented versions of their C and C++ libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: scripts/make_profiles.sh
Makes the Debian 11, 12 and 13 roots (scripts/make_roots.sh), builds make_profile, and writes every
profile in qpa/profiles/: debian-11, -12 and -13 from the version definitions of their libraries,
each other system cut from a generated profile. Runs as root.
USAGE
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "make_profiles: unknown argument $1 (see --help)" >&2
  exit 1
fi

fail() {
  echo "make_profiles: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root: making and entering the roots needs it"
scripts/make_roots.sh debian-11 debian-12 debian-13
cmake --preset default >/dev/null
cmake --build --preset default --target make_profile >/dev/null
make_profile=build/bin/make_profile
out=qpa/profiles

# The libraries that every installation has, by soname.
libraries=(libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2
  libstdc++.so.6 libgcc_s.so.1)

generate() {
  local name=$1 system=$2 root=build-portable/roots/$1
  in_root() {
    unshare --mount-proc=/proc --root="$root" --wd=/ env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  }
  local suite libc libstdcxx cache entries=()
  suite=$(awk '/^VERSION_CODENAME=/ { sub(/.*=/, ""); print }' "$root/etc/os-release")
  libc=$(in_root dpkg-query -W -f='${Version}' libc6)
  libstdcxx=$(in_root dpkg-query -W -f='${Version}' libstdc++6)
  # Where the root's own loader cache finds each library, resolved inside the root.
  cache=$(in_root ldconfig -p)
  for soname in "${libraries[@]}"; do
    local path
    path=$(awk -v so="$soname" '$1 == so && /x86-64/ { print $NF; exit }' <<<"$cache")
    [ -n "$path" ] || fail "$name: the root's loader cache has no $soname"
    entries+=("$soname=$root$(in_root readlink -f "$path")")
  done
  "$make_profile" generate --name "$name" --system "$system" --glibc "${libc%%-*}" \
    --source "generated from a debootstrap minbase root of Debian $suite: libc6 $libc, libstdc++6 $libstdcxx" \
    --lowest-level x86-64-baseline "${entries[@]}" -o "$out/$name.json"
}

# NAME SYSTEM FROM GLIBC GCC GLIBCXX CXXABI LEVEL: cut from the nearest newer generated profile on
# the same side of glibc 2.34, where libpthread, libdl and librt became stubs.
derive() {
  "$make_profile" cut "$out/$3.json" --name "$1" --system "$2" --glibc "$4" --gcc "$5" \
    --glibcxx "$6" --cxxabi "$7" --lowest-level "$8" -o "$out/$1.json"
}

mkdir -p "$out"
generate debian-11 "Debian 11 (bullseye)"
generate debian-12 "Debian 12 (bookworm)"
generate debian-13 "Debian 13 (trixie)"
derive rhel-7 "Red Hat Enterprise Linux 7" debian-11 2.17 4.8.5 3.4.19 1.3.7 x86-64-baseline
derive rhel-8 "Red Hat Enterprise Linux 8" debian-11 2.28 8 3.4.25 1.3.11 x86-64-baseline
derive rhel-9 "Red Hat Enterprise Linux 9" debian-12 2.34 11 3.4.29 1.3.13 x86-64-v2
derive ubuntu-20.04 "Ubuntu 20.04 LTS" debian-11 2.31 10 3.4.28 1.3.12 x86-64-baseline
derive ubuntu-22.04 "Ubuntu 22.04 LTS" debian-12 2.35 12 3.4.30 1.3.13 x86-64-baseline
derive ubuntu-24.04 "Ubuntu 24.04 LTS" debian-13 2.39 14 3.4.33 1.3.15 x86-64-baseline
echo "make_profiles: wrote $(ls "$out" | wc -l) profiles in $out" >&2
