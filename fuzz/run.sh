#!/usr/bin/env bash
# Builds the fuzzers and runs each for SECONDS (default 60) from its seed corpus, with its
# dictionary. Exits non-zero when a fuzzer finds a crash, a sanitizer report or a broken
# invariant; the input that did it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  --help | -h)
    echo "usage: fuzz/run.sh [SECONDS]   run each fuzzer for SECONDS (default 60)"
    exit 0
    ;;
  '' | *[!0-9]*)
    echo "fuzz/run.sh: SECONDS must be a whole number, not '$seconds'" >&2
    exit 2
    ;;
esac

scripts/setup.sh fuzz
bin=build-fuzz/bin
seeds=build-fuzz/seeds
rm -rf "$seeds"
"$bin/make_seed_corpus" "$seeds"
mkdir -p build-fuzz/artifacts

# Each fuzzer, its seed corpus, its dictionary and its longest input.
targets=(
  "parse_data_block_fuzzer $seeds fuzz/data_block.dict 20000"
  "read_data_block_fuzzer $seeds fuzz/data_block.dict 20000"
  "loader_listing_fuzzer fuzz/loader_listing_seeds fuzz/loader_listing.dict 1024"
  "elf_facts_fuzzer fuzz/elf_facts_seeds fuzz/elf_facts.dict 16384"
)
for target in "${targets[@]}"; do
  read -r fuzzer seedDir dict maxLen <<<"$target"
  corpus=build-fuzz/corpus/$fuzzer
  mkdir -p "$corpus"
  echo "== $fuzzer for ${seconds}s"
  # The working corpus comes first: new inputs go there, the seeds stay as they are.
  "$bin/$fuzzer" "$corpus" "$seedDir" -dict="$dict" -max_len="$maxLen" \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/"$fuzzer"- 2>&1 | grep -v '^#[0-9]*\s*\(NEW\|REDUCE\|pulse\)'
done
