#!/usr/bin/env bash
# Makes the shared Debian roots that scripts/roots.txt lists, below build-portable/roots, each with
# scripts/make_root.sh (which keeps a root that is already made).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: scripts/make_roots.sh [NAME...]
Makes build-portable/roots/NAME for each NAME (default: every root) that scripts/roots.txt lists,
with its suite and packages. Runs as root.
USAGE
  exit 0
fi

names=("$@")
[ ${#names[@]} -gt 0 ] || mapfile -t names < <(grep -v '^#' scripts/roots.txt | awk 'NF { print $1 }')
for name in "${names[@]}"; do
  line=$(grep -v '^#' scripts/roots.txt | awk -v n="$name" '$1 == n') || true
  if [ -z "$line" ]; then
    echo "make_roots: unknown root $name; scripts/roots.txt lists $(grep -v '^#' scripts/roots.txt | awk 'NF { printf "%s ", $1 }')" >&2
    exit 1
  fi
  read -r _ suite packages <<<"$line"
  # shellcheck disable=SC2086
  scripts/make_root.sh "$suite" "build-portable/roots/$name" $packages
done
