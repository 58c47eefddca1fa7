#!/bin/sh
# The reproducible test hands its first build to the release check (share_release.sh) only when
# the clone it shares with is at the commit it built and holds no release files yet: otherwise the
# release check would pass another commit's files off as this one's, or a developer's own release
# would be overwritten. Only the release files go, never the build's own files beside or below
# them, and a copy cut short takes back what it copied and fails the reproducible test, so its
# stage. Scratch repositories with small stand-in release files.
# Usage: tests/scripts/release_sharing_test.sh PROJECT_ROOT
set -eu
cd "$1"
check_name=release_sharing_test
. tests/release/release_check_lib.sh
. tests/release/share_release.sh
scratch_folder release-sharing
# A scratch folder inside some clone (TMPDIR in a build tree) must not lend it its HEAD.
export GIT_CEILING_DIRECTORIES="$work"

git_in() { # repository git-args...
  git_in_repo=$1
  shift
  git -C "$git_in_repo" -c user.name=test -c user.email=test@example.invalid -c commit.gpgsign=false "$@"
}

release_files="release/flightmode.exe release/flightmode-9.9.9-win64.zip release/flightmode-9.9.9-win64.zip.sha256
  release/flightmode-9.9.9-win64.buildinfo.txt release-linux/flightmode
  release-linux/flightmode-9.9.9-linux-x86_64.tar.gz release-linux/flightmode-9.9.9-linux-x86_64.tar.gz.sha256
  release-linux/flightmode-9.9.9-linux-x86_64.buildinfo.txt"

# The clone the release was built in: its release files, and beside them what a build folder also
# holds, which is never a release file.
built="$work/built"
mkdir -p "$built/build/release/_CPack_Packages" "$built/build/release-linux"
printf 'flightmode\n' >"$built/README"
git_in "$built" init -q
git_in "$built" add README
git_in "$built" commit -q -m one
for file in $release_files; do printf 'built %s\n' "$file" >"$built/build/$file"; done
# Larger than a file size limit that lets the others through; in the folder copied second, so
# that the copy it cuts short has left whole files before it.
head -c 65536 /dev/zero >>"$built/build/release-linux/flightmode-9.9.9-linux-x86_64.buildinfo.txt"
printf 'cache\n' >"$built/build/release/CMakeCache.txt"
printf 'staged\n' >"$built/build/release/_CPack_Packages/flightmode-staged.zip"

# Sets up the target folder for CASE: a clone of the built commit, with what the case adds.
make_target() { # case target
  case $1 in
    "not a git repository") mkdir -p "$2" ;;
    *) git clone -q "$built" "$2" ;;
  esac
  case $1 in
    "another commit") git_in "$2" commit -q --allow-empty -m two ;;
    "files in build/release")
      mkdir -p "$2/build/release"
      printf 'own\n' >"$2/build/release/flightmode-9.9.9-win64.zip" ;;
    "files in build/release-linux")
      mkdir -p "$2/build/release-linux"
      printf 'own\n' >"$2/build/release-linux/flightmode" ;;
    "a configured build/release"*)
      mkdir -p "$2/build/release"
      printf 'own cache\n' >"$2/build/release/CMakeCache.txt" ;;
    # Built but not packed (or its release files removed to make them again): flightmode* only
    # further down, as CMake and CPack name their own files.
    "a built build/release without release files")
      mkdir -p "$2/build/release/CMakeFiles/flightmode.dir" "$2/build/release/_CPack_Packages/win64/ZIP"
      printf 'own cache\n' >"$2/build/release/CMakeCache.txt"
      printf 'object\n' >"$2/build/release/CMakeFiles/flightmode.dir/main.cpp.obj"
      printf 'staged\n' >"$2/build/release/_CPack_Packages/win64/ZIP/flightmode-9.9.9-win64.zip" ;;
  esac
}

# What the target's build folders hold: each file's path and checksum, sorted.
build_contents() { # target
  if [ -d "$1/build" ]; then
    (cd "$1/build" && find . -type f | while read -r file; do
      printf '%s: %s\n' "$file" "$(cksum <"$file")"; done) | LC_ALL=C sort
  fi
}

# case|file size limit of the copy (ulimit -f blocks, - for none)|outcome (shared: the release
# files copied; kept: the build folders as they were; failed: the reproducible test fails, and the
# build folders are as they were; it passes in the others)|what it says
while IFS='|' read -r name limit outcome message; do
  target="$work/target $name"
  make_target "$name" "$target"
  build_contents "$target" >"$work/before"
  status=0
  # Shared as the reproducible test shares, given the target as scripts/test.sh gives it: its exit
  # status, its stage's. cp is killed by SIGXFSZ at the limit, as it would be in a user's shell; no
  # core file.
  (if [ "$limit" != - ]; then ulimit -c 0; ulimit -f "$limit"; fi
   FLIGHTMODE_SHARE_RELEASE=$target sh -c 'set -eu
     check_name=reproducible_test
     . tests/release/release_check_lib.sh
     . tests/release/share_release.sh
     share_for_check "$1"
     finish_checks "its other checks pass"' sh "$built") >"$work/out" 2>&1 || status=$?
  case $outcome in
    failed) [ "$status" -ne 0 ] && pass "$name: the reproducible test fails" ||
      fail "$name: the reproducible test passed: $(cat "$work/out")" ;;
    *) if [ "$status" -ne 0 ]; then
         fail "$name: the reproducible test failed: $(cat "$work/out")"
         continue
       fi ;;
  esac
  grep -qF "$message" "$work/out" && pass "$name: says \"$message\"" ||
    fail "$name: says \"$(cat "$work/out")\", not \"$message\""
  if [ "$outcome" = shared ]; then
    missing=""
    for file in $release_files; do
      cmp -s "$built/build/$file" "$target/build/$file" || missing="$missing $file"
    done
    [ -z "$missing" ] && pass "$name: every release file copied" ||
      fail "$name: release files not copied:$missing"
    # Only the release files, and the target's own build files kept.
    { cat "$work/before"
      for file in $release_files; do printf './%s: %s\n' "$file" "$(cksum <"$built/build/$file")"; done
    } | LC_ALL=C sort >"$work/expected"
    build_contents "$target" >"$work/after"
    cmp -s "$work/expected" "$work/after" && pass "$name: nothing but the release files copied" ||
      fail "$name: the build folders hold other files than before and the release files: $(diff "$work/expected" "$work/after" | head -5 | tr '\n' ' ')"
  else
    build_contents "$target" >"$work/after"
    cmp -s "$work/before" "$work/after" && pass "$name: the build folders left as they were" ||
      fail "$name: the build folders changed: $(diff "$work/before" "$work/after" | head -5 | tr '\n' ' ')"
  fi
done <<'CASES'
the built commit, no build folder|-|shared|release files copied to
a configured build/release|-|shared|release files copied to
a built build/release without release files|-|shared|release files copied to
another commit|-|kept|is not at the commit built here
not a git repository|-|kept|is not at the commit built here
files in build/release|-|kept|already holds release files; they are left as they are
files in build/release-linux|-|kept|already holds release files; they are left as they are
a configured build/release, a file size limit cutting the copy short|16|failed|none are left there, and the release check makes its own
CASES

# A built folder that is no clone names no commit, so it matches no target, one without a HEAD
# of its own included.
mkdir -p "$work/built no clone/build/release" "$work/target no clone"
printf 'built\n' >"$work/built no clone/build/release/flightmode.exe"
(share_release "$work/built no clone" "$work/target no clone") >"$work/out" 2>&1 || true
if grep -qF "is not at the commit built here" "$work/out" && [ ! -e "$work/target no clone/build" ]; then
  pass "a built folder that is no clone shares nothing"
else
  fail "a built folder that is no clone: says \"$(cat "$work/out")\"; the target holds: $(ls -R "$work/target no clone")"
fi

finish_checks "the release is shared only with a clone at the built commit that has none yet"
