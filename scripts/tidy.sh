#!/usr/bin/env bash
# Runs clang-tidy with the checked-in configuration over the project's own
# sources (not its tests), using the dev build's compile commands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang-tidy
[[ -f build/dev/compile_commands.json ]] || bash scripts/build.sh dev
git ls-files '*.cpp' | grep -vE '(_test|_fuzz|_bench)\.cpp$|^(tests|bench|fuzz)/' |
  xargs -P 2 -n 4 clang-tidy -p build/dev --quiet 2>/dev/null
echo "clang-tidy: clean"
