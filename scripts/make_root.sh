#!/usr/bin/env bash
# Makes a Debian root file system with debootstrap (minbase) and the given packages, from the Debian
# archive that the host's apt sources name, and keeps it: a second run with the same suite and
# package list reuses it; a changed list, or a root left unfinished, remakes it.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/make_root.sh SUITE DIR [PACKAGE...]
Makes DIR a Debian SUITE root (bullseye, bookworm, trixie...) with debootstrap's minbase variant
and PACKAGEs, unless DIR already holds that root. Runs as root; installs debootstrap on the host
when it is missing. Commands run in the root as:
  unshare --mount-proc=/proc --root=DIR --wd=/ COMMAND
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -lt 2 ]; then
  usage >&2
  exit 1
fi
suite=$1
root=${2%/}
shift 2
packages=("$@")

fail() {
  echo "make_root: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root: debootstrap needs it"
mkdir -p "$(dirname "$root")"
log="$root.log"

# The Debian archive among the host's apt sources; the Release files name it, so apt's lists must
# have been fetched once.
debian_mirror() {
  apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' 'Target-Of: deb' | head -n 1
}

if ! command -v debootstrap >/dev/null; then
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; } \
    >"$log" 2>&1 || fail "cannot install debootstrap from the host's apt sources; see $log"
fi

stamp="$suite ${packages[*]}"
[ "$(cat "$root/.korvel-root" 2>/dev/null)" = "$stamp" ] && exit 0

mirror=$(debian_mirror)
if [ -z "$mirror" ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  mirror=$(debian_mirror)
fi
[ -n "$mirror" ] || fail "no Debian archive among the host's apt sources (apt-get indextargets)"
# Never remove a tree with something mounted in it.
if awk -v r="$(realpath -m "$root")" 'index($5, r) == 1' /proc/self/mountinfo | grep -q .; then
  fail "something is mounted below $root; unmount it first"
fi
rm -rf "$root" "$root.partial"
echo "make_root: making the $suite root in $root from $mirror" >&2
include=()
[ ${#packages[@]} -eq 0 ] || include=(--include="$(IFS=,; echo "${packages[*]}")")
debootstrap --variant=minbase "${include[@]}" "$suite" "$root.partial" "$mirror" >"$log" 2>&1 ||
  fail "debootstrap of $suite from $mirror failed; see $log"
echo "$stamp" >"$root.partial/.korvel-root"
mv "$root.partial" "$root"
