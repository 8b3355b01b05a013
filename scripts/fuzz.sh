#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer) and runs each for the given
# number of seconds (default 60) from its seed corpus. New inputs go to a
# scratch corpus under build/fuzz-corpus; a crash leaves its input in
# build/fuzz-artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/deps.sh
targets=(parse_fuzz lines_fuzz options_fuzz arena_input_fuzz record_fuzz)
bash scripts/build.sh fuzz "${targets[@]}"
mkdir -p build/fuzz-artifacts
status=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  binary=build/fuzz/fuzz/$target
  seeds=fuzz/corpus/$name
  scratch=build/fuzz-corpus/$name
  mkdir -p "$scratch"
  echo "== $target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz-artifacts/$name-" "$scratch" "$seeds" 2>build/fuzz-artifacts/$name.log; then
    echo "$target found a fault; see build/fuzz-artifacts/$name.log"
    tail -n 40 "build/fuzz-artifacts/$name.log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units' "build/fuzz-artifacts/$name.log" || true
done
exit $status
