#!/usr/bin/env bash
# Runs clang-tidy with the checked-in configuration over the project's own
# sources (not its tests), using the dev build's compile commands. Those are
# GCC's: a GCC-only warning option is not clang's fault to report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang-tidy
[[ -f build/dev/compile_commands.json ]] || bash scripts/build.sh dev
git ls-files '*.cpp' | grep -vE '(_test|_fuzz|_bench)\.cpp$|^(tests|bench|fuzz)/' |
  xargs -P 2 -n 4 clang-tidy -p build/dev --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "clang-tidy: clean"
