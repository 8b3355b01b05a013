#!/usr/bin/env bash
# Builds the optimised bot (and statedump, which shows what it reads) and
# runs the bot with the given options, for example
#   scripts/bot.sh -host game.example -port 54321 -name mybot
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" release flyWild statedump >&2
exec "$root/build/release/examples/flyWild/flyWild" "$@"
