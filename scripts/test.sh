#!/usr/bin/env bash
# Builds and runs every test, under AddressSanitizer with
# UndefinedBehaviorSanitizer (dev) and under ThreadSanitizer (tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for preset in dev tsan; do
  echo "== $preset build"
  bash scripts/build.sh "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done
