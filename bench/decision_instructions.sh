#!/bin/bash
# Instructions per state of the current and the reference decision, counted by
# callgrind (repeatable on a loaded machine, unlike times): each figure is the
# difference between runs of 20 and 10 rounds, so that set-up costs cancel.
# Usage: bench/decision_instructions.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
tool=$build/bench/decision_compare
# shellcheck source=bench/callgrind.sh
source "$root/bench/callgrind.sh"

printf '%-22s %14s %14s %8s\n' "states" "reference" "current" "ratio"
for ships in 1 10 100 -1; do
  declare -A per
  for which in reference current; do
    measurePerState "$tool" --measure "$which" --ships "$ships"
    per[$which]=$perState
  done
  label=$([ "$ships" -lt 0 ] && echo "recorded ($states)" || echo "$ships ships")
  printf '%-22s %14d %14d %8.3f\n' "$label" "${per[reference]}" "${per[current]}" \
    "$(awk "BEGIN { print ${per[current]} / ${per[reference]} }")"
done
