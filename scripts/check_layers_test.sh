#!/usr/bin/env bash
# The layer check on copies of this tree, each with one planted fault: it must pass on the tree as
# it is and fail, naming the fault, on each of the others.
set -euo pipefail
source_tree="$(cd "$(dirname "$0")/.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# name @@ shell command that plants the fault in the copy @@ text the check must print
cases=(
  'upward include@@echo "#include \"qpa/check_command.h\"" >>base/file_exists.cc@@base/ uses qpa/ (through include)'
  'upward include in a test@@echo "#include \"tests/nothing.h\"" >>launcher/startup_decision_test.cc@@launcher/ uses tests/ (through include)'
  'upward link@@echo "target_link_libraries(korvel_diagnostics PRIVATE korvel_startup)" >>diagnostics/CMakeLists.txt@@diagnostics/ uses launcher/ (through cmake)'
  'undeclared folder@@mkdir extra && echo "add_library(extra STATIC x.cc)" >extra/CMakeLists.txt@@extra/ builds code but'
  'use of a folder above@@sed -i "s/^archive | |/archive | qpa |/" scripts/layers.txt@@lets archive/ use qpa/, which is not below it'
  'stale code map@@sed -i "s/^| \`base\/\` |/| \`base\/\` | old |/" README.md@@code map differs'
)

copy() {
  rm -rf "$scratch/tree"
  mkdir "$scratch/tree"
  tar -C "$source_tree" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$scratch/tree" -xf -
}

failed=0
copy
if ! out=$(bash "$scratch/tree/scripts/check_layers.sh" "$scratch/tree" 2>&1); then
  echo "FAIL: the tree as it is: $out"
  failed=1
fi
for entry in "${cases[@]}"; do
  name=${entry%%@@*}
  rest=${entry#*@@}
  plant=${rest%%@@*}
  expected=${rest#*@@}
  copy
  (cd "$scratch/tree" && eval "$plant")
  if out=$(bash "$scratch/tree/scripts/check_layers.sh" "$scratch/tree" 2>&1); then
    echo "FAIL: $name: the check passed"
    failed=1
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL: $name: expected \"$expected\" in: $out"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "check_layers_test: ${#cases[@]} planted faults, each caught"
exit "$failed"
