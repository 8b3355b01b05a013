#!/bin/bash
# Instructions per state of the current and the reference decision, counted by
# callgrind (repeatable on a loaded machine, unlike times): each figure is the
# difference between runs of 20 and 10 rounds, so that set-up costs cancel.
# Usage: bench/decision_instructions.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v valgrind >/dev/null || "$root/scripts/deps.sh" valgrind
build=${1:-build/release}
tool=$build/bench/decision_compare
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of one run: decision_compare --measure WHICH --ships SHIPS --repeat REPEAT.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" --measure "$1" --ships "$2" \
    --repeat "$3" >"$out/states" 2>/dev/null
  callgrind_annotate "$out/cg" | awk '/PROGRAM TOTALS/ && !seen { gsub(",", "", $1); print $1; seen = 1 }'
}

printf '%-22s %14s %14s %8s\n' "states" "reference" "current" "ratio"
for ships in 1 10 100 -1; do
  declare -A per
  for which in reference current; do
    one=$(instructions "$which" "$ships" 10)
    two=$(instructions "$which" "$ships" 20)
    # The states of 10 rounds: 10, or 10 times the recorded ones.
    states=$(awk "{ print \$2 * 10 }" "$out/states")
    per[$which]=$(((two - one) / states))
  done
  label=$([ "$ships" -lt 0 ] && echo "recorded ($states)" || echo "$ships ships")
  printf '%-22s %14d %14d %8.3f\n' "$label" "${per[reference]}" "${per[current]}" \
    "$(awk "BEGIN { print ${per[current]} / ${per[reference]} }")"
done
