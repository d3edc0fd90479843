#!/usr/bin/env bash
# Holds the source tree to the layers that scripts/layers.txt declares: every #include of another
# folder's header and every CMake reference to another folder's target (test code included) must
# name a folder that the using folder's line allows, and every folder that builds must be declared.
# With --code-map it prints the README's code map from the same file; without, it also checks that
# the README holds exactly that table.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/check_layers.sh [--edges | --code-map] [TREE]
Checks that the folders of TREE (default: this repository) depend on each other only as
scripts/layers.txt declares, and that the README's code map is that file's table.
  --edges     list every dependency found (from, to, through) and check nothing
  --code-map  print the code map table that the README must hold
USAGE
}

mode=check
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --edges | --code-map) mode=${1#--}; shift ;;
  -*) echo "check_layers: unknown option $1 (see --help)" >&2; exit 1 ;;
esac
tree=${1:-"$(dirname "$0")/.."}
cd "$tree"
layers=scripts/layers.txt
[ -f "$layers" ] || { echo "check_layers: no $layers in $tree" >&2; exit 1; }

declare -a order=()
declare -A allowed=() holds=() rank=()
while IFS='|' read -r folder uses text; do
  folder=$(xargs <<<"$folder")
  rank[$folder]=${#order[@]}
  order+=("$folder")
  allowed[$folder]=" $(xargs <<<"$uses") "
  holds[$folder]=$(sed 's/^ *//; s/ *$//' <<<"$text")
done < <(grep -v '^#' "$layers" | sed '/^ *$/d')

code_map() {
  echo "| folder | holds | builds on |"
  echo "|---|---|---|"
  local folder used list
  for folder in "${order[@]}"; do
    list=""
    for used in ${allowed[$folder]}; do list+="${list:+, }\`$used/\`"; done
    echo "| \`$folder/\` | ${holds[$folder]} | ${list:-nothing} |"
  done
}
if [ "$mode" = code-map ]; then code_map; exit 0; fi

fail=0
problem() {
  echo "check_layers: $*" >&2
  fail=1
}

# Each declared folder may use only folders declared before it.
for folder in "${order[@]}"; do
  [ -d "$folder" ] || problem "$layers declares $folder/, which is not in the tree"
  for used in ${allowed[$folder]}; do
    if [ -z "${rank[$used]:-}" ]; then
      problem "$layers lets $folder/ use $used/, which it does not declare"
    elif [ "${rank[$used]}" -ge "${rank[$folder]}" ]; then
      problem "$layers lets $folder/ use $used/, which is not below it"
    fi
  done
done

# Every folder that builds code is declared.
folders=()
for list in */CMakeLists.txt; do folders+=("${list%%/*}"); done
for folder in "${folders[@]}"; do
  [ -n "${rank[$folder]:-}" ] || problem "$folder/ builds code but $layers does not declare it"
done

# The folder that defines each target.
declare -A home=()
for folder in "${folders[@]}"; do
  for target in $(sed 's/#.*//' "$folder/CMakeLists.txt" |
                  grep -oE '(add_library|add_executable)\([A-Za-z0-9_]+' | cut -d'(' -f2); do
    home[$target]=$folder
  done
done

edges=""
for folder in "${folders[@]}"; do
  for used in $(grep -rhoE '^#include "[a-z_]+/' "$folder" --include='*.h' --include='*.cc' |
                cut -d'"' -f2 | tr -d / | sort -u); do
    [ "$used" != "$folder" ] && edges+="$folder $used include"$'\n'
  done
  # Any word of the folder's CMake code, comments left out, that names another folder's target.
  for token in $(sed 's/#.*//' "$folder/CMakeLists.txt" | grep -oE '[A-Za-z0-9_]+' | sort -u); do
    used=${home[$token]:-}
    [ -n "$used" ] && [ "$used" != "$folder" ] && edges+="$folder $used cmake"$'\n'
  done
done
edges=$(sort -u <<<"$edges" | sed '/^$/d')
if [ "$mode" = edges ]; then echo "$edges"; exit 0; fi

while read -r from to through; do
  [ -n "$from" ] || continue
  case "${allowed[$from]:-}" in
    *" $to "*) ;;
    *) problem "$from/ uses $to/ (through $through), which $layers does not let it use" ;;
  esac
done <<<"$edges"

# The README's code map is the table made from the same file: the rows from its header on.
readme_map=$(awk '/^\| folder \| holds \| builds on \|$/ { on = 1 } on && !/^\|/ { exit } on' README.md)
[ "$readme_map" = "$(code_map)" ] ||
  problem "the README's code map differs from $layers; scripts/check_layers.sh --code-map prints it"

[ "$fail" -eq 0 ] || exit 1
echo "check_layers: ${#order[@]} folders, $(wc -l <<<"$edges") dependencies, each one down"
