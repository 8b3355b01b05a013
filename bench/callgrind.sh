# shellcheck shell=bash disable=SC2154,SC2034  # $root comes from, and perState and states go to, the sourcing script
# Counting instructions with callgrind, for the *_instructions.sh scripts
# (repeatable on a loaded machine, unlike times). Sourced, with $root set to
# the source tree; installs valgrind when missing and keeps its scratch files
# in $out, removed at exit.
command -v valgrind >/dev/null || "$root/scripts/deps.sh" valgrind
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of one run of the command given; its output goes to $out/states.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$@" >"$out/states" 2>/dev/null
  callgrind_annotate "$out/cg" | awk '/PROGRAM TOTALS/ && !seen { gsub(",", "", $1); print $1; seen = 1 }'
}

# Instructions per state of a compare tool's --measure run (the command
# given, without --repeat): the difference between runs of 20 and 10 rounds,
# so that set-up costs cancel. Sets perState, and states to the states of 10
# rounds (the tool prints "WHICH, N states, ..." with N the states of one).
measurePerState() {
  local one two
  one=$(instructions "$@" --repeat 10)
  two=$(instructions "$@" --repeat 20)
  states=$(awk "{ print \$2 * 10 }" "$out/states")
  perState=$(((two - one) / states))
}
