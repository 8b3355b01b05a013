#!/usr/bin/env bash
# Measures a busy arena game as its bots see it: 8 flyWild bots at 1000
# ticks a second for a fixed time; prints, per bot and in total, the states
# it skipped (its log's "stateskip" lines) and the commands it sent per tick
# (its log's command lines over the ticks played).
#
#   bench/arena_players.sh [ARENA [FLYWILD [SECONDS]]]
#
# ARENA and FLYWILD default to the release build's; the logs go to a
# temporary folder on disk, as a user's would.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arena=${1:-$root/build/release/arena/arena}
flywild=${2:-$root/build/release/examples/flyWild/flyWild}
seconds=${3:-10}
logs=$(mktemp -d "$root/build/arena-players-XXXXXX")
trap 'rm -rf "$logs"' EXIT

"$arena" --headless --port 0 --tick-rate 1000 --duration "$seconds" --seed 1 --bots 8 \
  --bot-binary "$flywild" --log-dir "$logs" >"$logs/arena.out" 2>"$logs/arena.err"
ticks=$(sed -n 's/^arena: \([0-9]*\) ticks in .*/\1/p' "$logs/arena.out")
echo "ticks played: $ticks in ${seconds}s (1000/s asked)"
printf '%-6s %10s %14s\n' bot skipped commands/tick
total_skipped=0
total_commands=0
for log in "$logs"/bot*.log; do
  skipped=$(grep -c 'stateskip$' "$log" || true)
  commands=$(grep -cE '^[0-9/]+ [0-9:]+ 0x[0-9a-f]+$' "$log" || true)
  total_skipped=$((total_skipped + skipped))
  total_commands=$((total_commands + commands))
  printf '%-6s %10d %14.3f\n' "$(basename "$log" .log)" "$skipped" "$(awk "BEGIN{print $commands / $ticks}")"
done
printf '%-6s %10d %14.3f\n' mean $((total_skipped / 8)) "$(awk "BEGIN{print $total_commands / $ticks / 8}")"
