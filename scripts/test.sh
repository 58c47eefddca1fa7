#!/bin/sh
# The whole test suite: the native builds, the fuzzers, the macOS build (compiled, not run), the
# Windows .exe under Wine and the release downloads. Every stage runs even after another has
# failed, and none runs twice. The stages run in three lanes side by side, each lane's stages one
# after another, then the fuzzers alone (docs/testing.md, "The run"); a stage's output is kept
# aside and printed whole, with its name, outcome and time, when it ends, and the run ends with a
# table of the stages. Ctrl-C ends every process of the run, Wine's included, and no other, before
# the run ends. Exit status 1 when any stage failed, 130 on Ctrl-C. scripts/test_lanes.sh runs the
# lanes.
set -eu
cd "$(dirname "$0")/.."
. scripts/pid_namespace.sh
namespace_enter scripts/test.sh
. scripts/test_lanes.sh
export WINEDEBUG=-all

# Configures, builds and tests one preset. The stage runs in an `||` list, where set -e is off.
preset_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

# The lanes: each runs its stages one after another, and the three run side by side, so that the
# waits of one (Wine's start, a terminal's answer, the release checks' archives and GLib) leave
# the cores to the others' builds.
lane_wine() {
  # The Windows tests stop their Wine server themselves when they end (see tests/CMakeLists.txt).
  # No failure gets a second run: a Windows fault whose cause is not known fails the stage.
  stage windows preset_suite windows
  # The tool and the tests cross-built for both kinds of Mac and checked; nothing here runs them.
  stage macos tests/macos/cross_build_test.sh
}
lane_native() {
  stage native preset_suite native
  # The same suite under AddressSanitizer and UBSan, then built by clang with warnings as errors.
  stage asan preset_suite asan
  stage clang preset_suite clang
  # The fuzz targets built here, while the other lanes still run, so that the fuzz stage at the
  # end has both cores for the fuzzers alone.
  stage "fuzz build" sh -c 'cmake --preset fuzz && cmake --build --preset fuzz'
}
lane_releases() {
  # The release checks run the .exe each in a new Wine prefix: copies of one made once.
  export FLIGHTMODE_WINE_TEMPLATE="$results/wine-template"
  # Two release builds of both downloads (other folder, user, umask, clock), each in a fresh
  # clone, give the same bytes. The first build's files are this commit's release as a clean
  # clone makes it: they go to build/release and build/release-linux for the release check.
  stage reproducible env FLIGHTMODE_SHARE_RELEASE="$PWD" tests/release/reproducible_test.sh
  # The player's downloads, the ZIP and the .tar.gz: what is in them, the .exe run under Wine and
  # the Linux program under a scratch $HOME: those the reproducible stage shared, never its own
  # release (only uncommitted changes, which that stage shares nothing of, get its local build).
  stage "release check" env FLIGHTMODE_CHECK_SHARED_RELEASE=1 tests/release/check_release.sh
  # A failed release run leaves nothing with the release's name; uncommitted work never gets it;
  # what the release check says of a local build, another commit's release and an incomplete one.
  stage "release outputs" tests/release/release_outputs_test.sh
  # Signing works, and the release check tells a good signature from a bad one.
  stage signing tests/release/signing_test.sh
  # The benchmark never writes through a link planted where its scratch folder could go.
  stage "bench scratch" tests/bench_scratch_test.sh
}

# libFuzzer last, alone (its build is a stage of a lane), two targets at a time: each fuzzer is
# one process, so each has a core of its own for its minute (fuzz/run.sh prints the CPU time each
# got). A finding fails (inputs in build/fuzz/findings/).
after_lanes() {
  stage fuzz fuzz/run.sh 60 2
}

namespace_run scripts/setup.sh
run_suite wine native releases
