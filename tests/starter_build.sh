#!/bin/sh
# Builds the starter project as a user does: installs the bot library from
# BUILD into a fresh prefix, then configures and builds STARTER against it
# with CMake (find_package) and with pkg-config, outside the source tree, and
# runs each program's usage.
# Usage: starter_build.sh BUILD STARTER CXX
set -eu
build=$1 starter=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" --component library >"$work/install.log" ||
  { cat "$work/install.log"; exit 1; }

cmake -S "$starter" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug
cmake --build "$work/build" -j2

# usage prints the options and ends with status 2
checkUsage() {
  status=0
  "$@" -h 2>"$work/usage.txt" || status=$?
  [ "$status" -eq 2 ] || { echo "$1 -h ended with status $status"; cat "$work/usage.txt"; exit 1; }
  grep -q -- "-name string" "$work/usage.txt" || { echo "$1: no usage text"; cat "$work/usage.txt"; exit 1; }
}
checkUsage "$work/build/starter"

pcdir=$(dirname "$(find "$work/prefix" -name flywild.pc)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs flywild)
# shellcheck disable=SC2086
"$cxx" "$starter/main.cpp" $flags -o "$work/starter-pc"
LD_LIBRARY_PATH=$(dirname "$(find "$work/prefix" -name 'libflywild.so' | head -n 1)") checkUsage "$work/starter-pc"
echo "starter built and ran against $work/prefix"
