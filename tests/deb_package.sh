#!/bin/sh
# Builds the .deb from BUILD with cpack, unpacks it into a fresh folder with
# dpkg-deb -x, checks its declared dependencies and contents, and runs each
# program from there: --version (flyWild, whose options are fixed, shows its
# usage for -h instead).
# Usage: deb_package.sh BUILD VERSION
set -eu
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name 'flywild_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "no .deb made"; cat "$work/cpack.log"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libfmt libboost-json libboost-context; do
  echo "$depends" | grep -q "$library" || { echo "Depends lacks $library: $depends"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/include/flywild/bot/bot.hpp usr/include/flywild/world/motion.hpp; do
  [ -f "$work/root/$file" ] || { echo "missing $file"; exit 1; }
done
for pattern in 'libflywild.a' 'libflywild.so*' 'flywildConfig.cmake' 'flywild.pc'; do
  [ -n "$(find "$work/root/usr/lib" -name "$pattern" | head -n 1)" ] ||
    { echo "missing $pattern"; exit 1; }
done

bin=$work/root/usr/bin
for program in arena statedump tournament; do
  out=$("$bin/$program" --version) || { echo "$program --version failed"; exit 1; }
  echo "$out" | grep -q "$version" || { echo "$program --version said: $out"; exit 1; }
done
status=0
"$bin/flyWild" -h 2>"$work/usage.txt" || status=$?
[ "$status" -eq 2 ] && grep -q -- "-wandl int" "$work/usage.txt" ||
  { echo "flyWild -h ended with $status"; cat "$work/usage.txt"; exit 1; }
echo "$(basename "$deb") unpacks and its programs run"
