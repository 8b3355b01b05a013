#!/bin/bash
# Instructions per state of hawk's decision, of its reference (the decision
# before its speed-up) and of flyWild's decision, on the measuring server's
# quiet states (10 ships and 50 missiles, 100 ships and 1000 missiles) and on
# recorded states, counted by callgrind (repeatable on a loaded machine,
# unlike times): each figure is the difference between runs of 20 and 10
# rounds, so that set-up costs cancel.
# Usage: bench/hawk_instructions.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v valgrind >/dev/null || "$root/scripts/deps.sh" valgrind
build=${1:-build/release}
tool=$build/bench/hawk_compare
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of one run: hawk_compare --measure WHICH --state STATE --repeat REPEAT.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" --measure "$1" --state "$2" \
    --repeat "$3" >"$out/states" 2>/dev/null
  callgrind_annotate "$out/cg" | awk '/PROGRAM TOTALS/ && !seen { gsub(",", "", $1); print $1; seen = 1 }'
}

printf '%-22s %12s %12s %12s %10s\n' "states" "flyWild" "reference" "hawk" "hawk/flyWild"
for state in small large recorded; do
  declare -A per
  for which in flywild reference hawk; do
    one=$(instructions "$which" "$state" 10)
    two=$(instructions "$which" "$state" 20)
    # The states of 10 rounds: 10 times the states of one.
    states=$(awk "{ print \$2 * 10 }" "$out/states")
    per[$which]=$(((two - one) / states))
  done
  label=$state
  [[ $state == small ]] && label="10 ships, 50 missiles"
  [[ $state == large ]] && label="100 ships, 1000 miss."
  [[ $state == recorded ]] && label="recorded ($((states / 10)))"
  printf '%-22s %12d %12d %12d %10.3f\n' "$label" "${per[flywild]}" "${per[reference]}" \
    "${per[hawk]}" "$(awk "BEGIN { print ${per[hawk]} / ${per[flywild]} }")"
done
