#!/usr/bin/env bash
# Builds the optimised arena, bot and statedump, then runs the arena with
# four flyWild bots and the live view for 60 seconds, and serves the game to
# browsers on port 8080 (FLYWILD_WEB_PORT sets another; the arena prints the
# address it serves, and its live view keeps it in the top line).
# Extra arguments go to the arena and win over these; files they name (and
# the logs/ folder) are taken from the folder the demo is run from, for example
#   scripts/demo.sh --duration 0 --tick-rate 60 --seed 7
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" release arena flyWild statedump >&2
web_port=${FLYWILD_WEB_PORT:-8080}
exec "$root/build/release/arena/arena" --bots 4 --duration 60 --web "127.0.0.1:$web_port" "$@"
