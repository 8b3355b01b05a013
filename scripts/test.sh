#!/usr/bin/env bash
# Builds and runs every test, under AddressSanitizer with
# UndefinedBehaviorSanitizer (dev) and under ThreadSanitizer (tsan), and ends
# with one verdict line per build and a total.
#
#   scripts/test.sh                  both builds, every test
#   scripts/test.sh dev              one build
#   scripts/test.sh dev -R Arena     one build, the tests matching a pattern
#   scripts/test.sh -R Arena         both builds, the tests matching a pattern
#
# Arguments after the build name go to ctest. The full output of each build
# and test run is kept in build/PRESET/build.log and build/PRESET/test.log;
# only what failed is shown. Exits non-zero when anything failed, including a
# filter that matches no test.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=(dev tsan)
if [[ $# -gt 0 && $1 != -* ]]; then
  case $1 in
    dev | tsan) presets=("$1") ;;
    *)
      echo "usage: scripts/test.sh [dev|tsan] [ctest arguments, e.g. -R PATTERN]" >&2
      exit 2
      ;;
  esac
  shift
fi

bash scripts/deps.sh

verdicts=()
total_tests=0
total_failed=0
failed_builds=0
start_all=$SECONDS

# "1m05s" for a number of seconds.
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

for preset in "${presets[@]}"; do
  start=$SECONDS
  mkdir -p "build/$preset"
  build_log=build/$preset/build.log
  test_log=build/$preset/test.log
  echo "== $preset: building (log: $build_log)"
  if ! bash scripts/build.sh "$preset" >"$build_log" 2>&1; then
    tail -n 40 "$build_log"
    verdicts+=("$preset: FAILED to build, $(duration $((SECONDS - start))) (see $build_log)")
    failed_builds=$((failed_builds + 1))
    continue
  fi
  echo "== $preset: testing (log: $test_log)"
  status=0
  ctest --preset "$preset" --no-tests=error "$@" >"$test_log" 2>&1 || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$test_log" | tail -n 1 || true)
  count=$(sed -nE 's/.* out of ([0-9]+)$/\1/p' <<<"$summary")
  failed=$(sed -nE 's/.*, ([0-9]+) tests? failed.*/\1/p' <<<"$summary")
  count=${count:-0}
  failed=${failed:-0}
  total_tests=$((total_tests + count))
  total_failed=$((total_failed + failed))
  took=$(duration $((SECONDS - start)))
  if [[ $status -eq 0 ]]; then
    verdicts+=("$preset: passed, $count tests, $took")
  else
    # The failed tests' own output, then ctest's list of them.
    grep -E -A 30 '\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Could not find|No tests were found' \
      "$test_log" | head -n 200 || true
    sed -n '/The following tests FAILED/,$p' "$test_log"
    verdicts+=("$preset: FAILED, $failed of $count tests failed, $took (see $test_log)")
    failed_builds=$((failed_builds + 1))
  fi
done

echo
printf '%s\n' "${verdicts[@]}"
took=$(duration $((SECONDS - start_all)))
if [[ $failed_builds -eq 0 ]]; then
  echo "total: passed, $total_tests tests in ${#presets[@]} build(s), $took"
else
  echo "total: FAILED ($failed_builds of ${#presets[@]} build(s)), $total_failed of $total_tests tests failed, $took"
  exit 1
fi
