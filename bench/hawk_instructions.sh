#!/bin/bash
# Instructions per state of hawk's decision, of its reference (the same play
# in plain form) and of flyWild's decision, on the measuring server's
# quiet states (10 ships and 50 missiles, 100 ships and 1000 missiles) and on
# recorded states, counted by callgrind (repeatable on a loaded machine,
# unlike times): each figure is the difference between runs of 20 and 10
# rounds, so that set-up costs cancel.
# Usage: bench/hawk_instructions.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
tool=$build/bench/hawk_compare
# shellcheck source=bench/callgrind.sh
source "$root/bench/callgrind.sh"

printf '%-22s %12s %12s %12s %10s\n' "states" "flyWild" "reference" "hawk" "hawk/flyWild"
for state in small large recorded; do
  declare -A per
  for which in flywild reference hawk; do
    measurePerState "$tool" --measure "$which" --state "$state"
    per[$which]=$perState
  done
  label=$state
  [[ $state == small ]] && label="10 ships, 50 missiles"
  [[ $state == large ]] && label="100 ships, 1000 miss."
  [[ $state == recorded ]] && label="recorded ($((states / 10)))"
  printf '%-22s %12d %12d %12d %10.3f\n' "$label" "${per[flywild]}" "${per[reference]}" \
    "${per[hawk]}" "$(awk "BEGIN { print ${per[hawk]} / ${per[flywild]} }")"
done
