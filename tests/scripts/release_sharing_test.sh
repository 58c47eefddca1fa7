#!/bin/sh
# The reproducible test hands its first build to the release check (share_release.sh) only when
# the clone it shares with is at the commit it built and holds no release files yet: otherwise the
# release check would pass another commit's files off as this one's, or a developer's own release
# would be overwritten. Only the release files go, never the build's own files beside or below
# them, and a copy cut short takes back what it copied and fails the reproducible test, so its
# stage. The release check then checks that release and never makes its own: scripts/test.sh's
# releases lane gives it FLIGHTMODE_CHECK_SHARED_RELEASE=1, and with that and nothing there it
# refuses at once; and it refuses a release whose entries carry another time than the commit's, as
# the reproducible test's repacks date them (1980-01-01 among them). Scratch repositories with
# small stand-in release files and archives.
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

# The release check, in scratch clones holding only what it reads before the refusals below, each
# at one commit of a fixed time. A stand-in cmake first on PATH notes each run and makes nothing;
# cmake -E, which unpacks the ZIP, is the real one.
version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
commit_time=1767225600
real_cmake=$(command -v cmake)
mkdir "$work/bin" "$work/tmp"
cat >"$work/bin/cmake" <<EOF
#!/bin/sh
echo "cmake \$*" >>"$work/cmake.log"
[ "\$1" != -E ] || exec '$real_cmake' "\$@"
echo "the test's stand-in cmake makes nothing" >&2
exit 1
EOF
chmod +x "$work/bin/cmake"
check_clone() { # clone: what is there already is committed too
  check_clone_dir=$1
  mkdir -p "$check_clone_dir/tests/release" "$check_clone_dir/packaging"
  grep '^project(flightmode VERSION' CMakeLists.txt >"$check_clone_dir/CMakeLists.txt"
  for file in tests/release/check_release.sh tests/release/release_check_lib.sh tests/release/archive_entries.py \
      packaging/README.txt packaging/flightmode.desktop; do
    cp "$file" "$check_clone_dir/$file"
  done
  git_in "$check_clone_dir" init -q
  git_in "$check_clone_dir" add -A
  GIT_AUTHOR_DATE="@$commit_time +0000" GIT_COMMITTER_DATE="@$commit_time +0000" \
    git_in "$check_clone_dir" commit -q -m release
}
# run_check clone [NAME=VALUE]...: check_release.sh there, its status in $status, its output in
# $work/check.out; what it asked of cmake in $work/cmake.log.
run_check() {
  run_check_dir=$1
  shift
  : >"$work/cmake.log"
  status=0
  env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" "$@" sh "$run_check_dir/tests/release/check_release.sh" \
    >"$work/check.out" 2>&1 </dev/null || status=$?
}

# With nothing built: scripts/test.sh's release check (FLIGHTMODE_CHECK_SHARED_RELEASE=1) refuses
# at once, naming the release that is missing, where the reproducible test's sharing has failed or
# was dropped; without it the check makes the release itself, and from uncommitted changes, which
# that test never shares, its local build.
# case|FLIGHTMODE_CHECK_SHARED_RELEASE|uncommitted change|what it says|what it asks of cmake first
while IFS='|' read -r name shared change message asked; do
  clone="$work/check $name"
  check_clone "$clone"
  [ -z "$change" ] || printf 'changed\n' >>"$clone/packaging/README.txt"
  run_check "$clone" FLIGHTMODE_CHECK_SHARED_RELEASE="$shared"
  first=$(head -n 1 "$work/cmake.log")
  if [ "$status" -eq 0 ]; then
    fail "the release check, $name: it passed: $(cat "$work/check.out")"
  elif ! tr '\n' ' ' <"$work/check.out" | grep -qF -- "$message"; then
    fail "the release check, $name: it does not say '$message': $(cat "$work/check.out")"
  elif [ "$first" != "$asked" ]; then
    fail "the release check, $name: it asked of cmake '$first', not '$asked'"
  else
    pass "the release check, $name: says '$message'${asked:+, then runs $asked}"
  fi
done <<CASES
nothing built, the suite's|1||check_release: FAIL: no release in build/release or build/release-linux to check: FLIGHTMODE_CHECK_SHARED_RELEASE=1|
nothing built, a clean clone's||| making one with both workflows|cmake --workflow --preset release
nothing built, the suite's, uncommitted changes|1|yes|making a local build|cmake --workflow --preset release
CASES

# The suite's releases lane gives its release check FLIGHTMODE_CHECK_SHARED_RELEASE=1 and its
# reproducible test the clone to share with: the lane as scripts/test.sh has it, each stage run in
# a scratch clone with a stand-in reproducible test that notes where it was to share and shares
# nothing, the stages after the release check not run.
clone="$work/check the lane"
mkdir -p "$clone/tests/release"
printf '#!/bin/sh\necho "${FLIGHTMODE_SHARE_RELEASE-unset}" >"%s/shared-with"\n' "$work" >"$clone/tests/release/reproducible_test.sh"
chmod +x "$clone/tests/release/reproducible_test.sh"
check_clone "$clone"
sed -n '/^lane_releases() {$/,/^}$/p' scripts/test.sh >"$work/lane.sh"
(cd "$clone"
 export PATH="$work/bin:$PATH" TMPDIR="$work/tmp"
 results="$work/results"
 stage() {
   case $1 in
     reproducible | "release check")
       stage_name=$1
       shift
       stage_status=0
       "$@" >"$work/stage.out" 2>&1 </dev/null || stage_status=$?
       echo "$stage_name: $stage_status" >>"$work/stages" ;;
   esac
 }
 : >"$work/cmake.log"
 . "$work/lane.sh"
 lane_releases)
if [ "$(cat "$work/shared-with" 2>/dev/null)" != "$clone" ]; then
  fail "the releases lane: its reproducible test was to share with '$(cat "$work/shared-with" 2>/dev/null)', not '$clone'"
elif [ "$(cat "$work/stages")" != "$(printf 'reproducible: 0\nrelease check: 1')" ] ||
    ! grep -qF "FLIGHTMODE_CHECK_SHARED_RELEASE=1 asks for the one" "$work/stage.out" || [ -s "$work/cmake.log" ]; then
  fail "the releases lane, its reproducible test sharing nothing: the stages ended '$(cat "$work/stages" | tr '\n' ' ')'," \
    "the release check said '$(cat "$work/stage.out")' and asked of cmake '$(cat "$work/cmake.log")'"
else
  pass "the releases lane: its reproducible test shares with the clone, and its release check refuses to make a release"
fi

# A release there whose entries carry another time than the commit's, as the reproducible test's
# repacks date them (SOURCE_DATE_EPOCH=1700000000, then 315532799, moved to 1980-01-01): refused
# before its contents are checked, even with SOURCE_DATE_EPOCH set to that time where the check
# runs. Small real archives, of the readme alone: one dated right gets past the dates, to the check
# that finds no flightmode.exe in the ZIP.
clone="$work/check dates"
check_clone "$clone"
mkdir -p "$work/staged" "$clone/build/release" "$clone/build/release-linux"
printf 'readme\r\n' >"$work/staged/README.txt"
# pack FOLDER ARCHIVE KIND EPOCH: the archive, its .sha256 and record, as the release build writes them
pack() {
  if [ "$4" = "$commit_time" ]; then from="the commit's time"; else from=SOURCE_DATE_EPOCH; fi
  python3 cmake/make_archive.py "$1/$2.$3" "$4" "$work/staged" README.txt
  (cd "$1" && sha256sum "$2.$3" >"$2.$3.sha256")
  printf 'flightmode %s: how %s was built\ncommit: %s\ntree: the commit, with no uncommitted changes\n%s entry time: %s = %s (%s)\n' \
    "$version" "$2.$3" "$(git -C "$clone" rev-parse HEAD)" "${3%.gz}" "$(date -u -d "@$4" '+%Y-%m-%d %H:%M:%S UTC')" \
    "$4" "$from" >"$1/$2.buildinfo.txt"
}
# ZIP's time|.tar.gz's time|SOURCE_DATE_EPOCH where the check runs|what it says
while IFS='|' read -r zip_time tgz_time epoch message; do
  name="entries dated $(date -u -d "@$zip_time" +%F) and $(date -u -d "@$tgz_time" +%F)${epoch:+, SOURCE_DATE_EPOCH=$epoch}"
  pack "$clone/build/release" "flightmode-$version-win64" zip "$zip_time"
  pack "$clone/build/release-linux" "flightmode-$version-linux-x86_64" tar.gz "$tgz_time"
  if [ -n "$epoch" ]; then run_check "$clone" SOURCE_DATE_EPOCH="$epoch"; else run_check "$clone"; fi
  said=$(grep ': FAIL: ' "$work/check.out" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    fail "the release check, $name: it passed"
  elif ! printf '%s\n' "$said" | grep -qF -- "$message"; then
    fail "the release check, $name: it ended saying '$said', not '$message'"
  else
    pass "the release check, $name: '$message'"
  fi
done <<CASES
$commit_time|$commit_time||FAIL: no flightmode.exe in the ZIP
315532800|315532800||flightmode-$version-win64.buildinfo.txt dates the entries 1980-01-01 00:00:00 UTC (SOURCE_DATE_EPOCH), not 2026-01-01 00:00:00 UTC, the commit's time
1700000000|1700000000||dates the entries 2023-11-14 22:13:20 UTC (SOURCE_DATE_EPOCH), not 2026-01-01 00:00:00 UTC, the commit's time
$commit_time|315532800||flightmode-$version-linux-x86_64.buildinfo.txt dates the entries 1980-01-01 00:00:00 UTC
315532800|315532800|315532800|flightmode-$version-win64.buildinfo.txt dates the entries 1980-01-01 00:00:00 UTC
CASES

finish_checks "the release is shared only with a clone at the built commit that has none yet, and the suite's release check checks that one alone, dated as its commit"
