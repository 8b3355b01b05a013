#!/usr/bin/env bash
# Builds the optimised arena, bot and statedump, then runs the arena with
# four flyWild bots and the live view for 60 seconds, and serves the game to
# browsers at http://127.0.0.1:8080/ (FLYWILD_WEB_PORT sets another port).
# Extra arguments go to the arena and win over these, for example
#   scripts/demo.sh --duration 0 --tick-rate 60 --seed 7
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" release arena flyWild statedump >&2
cd "$root"
web_port=${FLYWILD_WEB_PORT:-8080}
echo "demo: watch it in a browser too: http://127.0.0.1:$web_port/" >&2
sleep 1
exec "$root/build/release/arena/arena" --bots 4 --duration 60 --web "127.0.0.1:$web_port" "$@"
