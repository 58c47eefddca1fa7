#!/bin/sh
# The macOS build, cross-compiled with zig for Intel (x86_64) and Apple silicon (arm64) Macs,
# macOS 11 or later: the tool and every test program with the project's warnings as errors, the
# fuzz targets' and benchmarks' own sources compiled alone, then the universal binary made and
# checked. Nothing on this machine runs a Mach-O program: the Mac tests are built, never run.
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
zig="$(scripts/zig_home.sh)/zig"
# zig builds libc++ for a target the first time it links for it, which takes minutes; its cache
# keeps that for the next run on this machine.
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-$root/build}/.cache}/flightmode/zig}"
out=build/macos
rm -rf "$out"
mkdir -p "$out"
failed=""
fail() {
  echo "macos: FAILED: $*" >&2
  failed="$failed; $*"
}
target_of() { if [ "$1" = arm64 ]; then echo aarch64-macos.11.0; else echo x86_64-macos.11.0; fi; }

# The fuzz targets need libFuzzer and the benchmark Google Benchmark's library, neither built for
# macOS here, so their own sources are compiled without linking. Google Benchmark's header is the
# same for every system: Debian's serves, alone in a folder of its own.
mkdir -p "$out/include"
ln -s /usr/include/benchmark "$out/include/benchmark"
compile_alone() {
  "$zig" c++ -target "$(target_of "$1")" -O0 -g0 -std=c++20 -Wall -Wextra -Wpedantic -Werror -Isrc \
    -isystem "$out/include" -c -o "$out/$1-$(basename "$2" .cpp).o" "$2"
}

programs="flightmode tests/flightmode_unit_tests tests/flightmode_process_tests"
for arch in x86_64 arm64; do
  echo "macos: building for $arch ($(target_of $arch))"
  if ! { cmake --preset "macos-$arch" >/dev/null && cmake --build --preset "macos-$arch"; }; then
    fail "the build for $arch"
    continue
  fi
  for source in fuzz/*.cpp bench/*.cpp; do
    compile_alone "$arch" "$source" || fail "$source for $arch"
  done
  for program in $programs; do
    file="build/macos-$arch/$program"
    # Only the system's own library: a Mac has no other, and a dylib of the build machine's
    # would stop the program at start.
    libraries=$(llvm-otool-14 -L "$file" | tail -n +2 | sed 's/^[[:space:]]*//; s/ (.*//')
    [ "$libraries" = /usr/lib/libSystem.B.dylib ] || fail "$file links $(echo $libraries)"
    # The macOS the program asks for at least: 11 (LC_BUILD_VERSION's minos).
    minos=$(llvm-otool-14 -l "$file" | sed -n '/cmd LC_BUILD_VERSION/,/minos/s/^ *minos //p')
    [ "$minos" = 11.0 ] || fail "$file asks for macOS '$minos', not 11.0"
  done
done

universal="$out/flightmode"
if [ -z "$failed" ] && ! llvm-lipo-14 -create -output "$universal" build/macos-x86_64/flightmode \
    build/macos-arm64/flightmode; then
  fail "llvm-lipo-14 cannot make the universal binary"
fi
if [ -z "$failed" ]; then
  archs=$(echo $(llvm-lipo-14 -archs "$universal"))
  [ "$archs" = "x86_64 arm64" ] || fail "the universal binary holds '$archs'"
  for arch in x86_64 arm64; do
    llvm-lipo-14 -thin "$arch" -output "$out/flightmode-$arch" "$universal" &&
    cmp -s "$out/flightmode-$arch" "build/macos-$arch/flightmode" ||
      fail "the universal binary's $arch slice differs from the $arch build"
  done
  # arm64 macOS runs nothing without a valid signature; the linker's ad-hoc one is enough.
  for file in "$out/flightmode-arm64" build/macos-arm64/tests/flightmode_unit_tests \
      build/macos-arm64/tests/flightmode_process_tests; do
    llvm-otool-14 -l "$file" | grep -q 'cmd LC_CODE_SIGNATURE' || fail "$file has no LC_CODE_SIGNATURE"
    python3 tests/macos/check_signature.py "$file" || fail "$file: its signature does not hold"
  done
  # The check must see a change: one byte changed in the signed part of the tool fails it.
  cp "$out/flightmode-arm64" "$out/changed-arm64"
  printf 'X' | dd of="$out/changed-arm64" bs=1 seek=16400 conv=notrunc 2>/dev/null
  if python3 tests/macos/check_signature.py "$out/changed-arm64" 2>/dev/null; then
    fail "the signature check passed a changed binary"
  fi
fi

if [ -n "$failed" ]; then
  echo "macos: FAILED: ${failed#; }" >&2
  exit 1
fi
echo "macos: built for x86_64 and arm64 macOS 11 with warnings as errors: the tool, the unit and"
echo "macos: process tests and their support; fuzz/ and bench/ sources compiled; $out/flightmode is"
echo "macos: universal, links only libSystem, minos 11.0, arm64 signatures valid."
echo "macos: THE MAC TESTS WERE COMPILED AND LINKED BUT NOT RUN: nothing on this machine runs a Mach-O binary."
