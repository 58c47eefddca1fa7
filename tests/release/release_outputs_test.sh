#!/bin/sh
# What a release run leaves in build/release and build/release-linux, where the downloads are
# published from. Each case starts from a good unsigned release, as a maintainer's folder would:
# a run that then fails leaves no archive, .sha256 or record behind, nor anything else with the
# release's name (CPack's staging included), and a tree with uncommitted changes or new files
# never gives a download with the release's name (the release refuses it; FLIGHTMODE_LOCAL_BUILD=1
# packs it under a local build's name). Then what check_release.sh says of such folders: a local
# build is never ready to ship, another commit's or an incomplete release is refused, a release
# whose .exe prints other messages fails, so do a launcher that opens no terminal and a guide
# naming a download the release lacks or never naming the Linux one, a launcher without its Chinese
# name and tooltip, and a wrong tag on HEAD or an undated section for a tagged version is refused;
# a release one commit after its tag passes without being ready to ship; a release clone whose tag
# moved in its origin since, or whose origin is gone, asks for a password or does not answer, is
# refused and told to make a fresh clone, never with a prompt or a hang, nor with a process of the
# check left behind (git's remote helper, connected to an origin that does not answer, on a
# terminal or not); one whose origin answers in 5 s is taken, under the check's own limit. A
# record made with Debian's toolchain names each package by its name alone and says nothing is
# from elsewhere; one made with a linker that no Debian package holds says that the toolchain is
# not all from Debian packages. The signing failures are in signing_test.sh.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
unset SOURCE_DATE_EPOCH FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_PASSWORD_FILE FLIGHTMODE_LOCAL_BUILD

check_name=release_outputs_test
. tests/release/release_check_lib.sh

scratch_folder outputs

version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
clone="$work/clone"
worktree_clone "$clone"
base=$(git -C "$clone" rev-parse HEAD)

folder() {  # the folder a workflow preset packs into
  case $1 in
    release) echo "$clone/build/release" ;;
    release-linux) echo "$clone/build/release-linux" ;;
  esac
}
packed() {  # the files a run packed at the top of the preset's folder, sorted, on one line
  find "$(folder "$1")" -maxdepth 1 -type f -name 'flightmode-*' -printf '%f\n' 2>/dev/null | LC_ALL=C sort | tr '\n' ' '
}
named() {  # anything at all under the preset's folder with the release's name
  find "$(folder "$1")" -name "*flightmode-$version*" -printf '%P ' 2>/dev/null
}
good_release() {  # PRESET...: the clone back at its commit, and a good unsigned release of it
  git -C "$clone" reset -q --hard "$base"
  git -C "$clone" clean -qfd
  for preset in "$@"; do
    if ! (cd "$clone" && cmake --workflow --preset "$preset") >"$work/before.log" 2>&1 || [ -z "$(packed "$preset")" ]; then
      cat "$work/before.log" >&2
      fail "$case: the unsigned $preset release before it did not pack its download"
      return 1
    fi
  done
}

# The change made after the good release, in the clone only.
change() {
  case $1 in
    edit-readme) printf 'one more line\r\n' >>"$clone/packaging/README.txt" ;;
    new-file) printf 'notes\n' >"$clone/notes.txt" ;;
    # Committed, so that what fails is the compiler and not the check of the tree.
    break-build)
      printf '#error the build breaks here\n' >>"$clone/src/main.cpp"
      git -C "$clone" -c user.name=test -c user.email=test@example.invalid commit -qam "break the build" ;;
    none) ;;
  esac
}

win_local="flightmode-$version-local-win64.buildinfo.txt flightmode-$version-local-win64.zip flightmode-$version-local-win64.zip.sha256 "
linux_local="flightmode-$version-local-linux-x86_64.buildinfo.txt flightmode-$version-local-linux-x86_64.tar.gz flightmode-$version-local-linux-x86_64.tar.gz.sha256 "

# change|preset|environment|command|outcome|what the output must say|the files left, sorted
while IFS='|' read -r what preset environment command outcome message left; do
  case="$what, $preset $command${environment:+, $environment}"
  good_release "$preset" || continue
  change "$what"
  status=0
  case $command in
    workflow) (cd "$clone" && env $environment cmake --workflow --preset "$preset") >"$work/case.log" 2>&1 || status=$? ;;
    cpack) (cd "$clone" && env $environment cpack --preset "$preset") >"$work/case.log" 2>&1 || status=$? ;;
  esac
  got=$(packed "$preset")
  if [ "$outcome" = fail ] && [ "$status" -eq 0 ]; then
    fail "$case: the release succeeded; it left: $got"
  elif [ "$outcome" = ok ] && [ "$status" -ne 0 ]; then
    cat "$work/case.log" >&2
    fail "$case: the release failed"
  elif [ "$got" != "$left" ]; then
    fail "$case: $(folder "$preset") holds '$got', not '$left'"
  elif [ "$outcome" = fail ] && [ -n "$(named "$preset")" ]; then
    fail "$case: the failed run left files with the release's name: $(named "$preset")"
  elif [ -n "$message" ] && ! log_says "$work/case.log" "$message"; then
    cat "$work/case.log" >&2
    fail "$case: the output does not say '$message'"
  else
    pass "$case: $outcome as it should, leaves '$got'"
  fi
done <<CASES
edit-readme|release||workflow|fail|packaging/README.txt|
new-file|release||workflow|fail|notes.txt|
edit-readme|release||cpack|fail|packaging/README.txt|
edit-readme|release|FLIGHTMODE_LOCAL_BUILD=1|workflow|ok|local build|$win_local
break-build|release||workflow|fail||
none|release-linux|SOURCE_DATE_EPOCH=yesterday|cpack|fail|is not a number of seconds|
edit-readme|release-linux|FLIGHTMODE_LOCAL_BUILD=1|workflow|ok|local build|$linux_local
break-build|release-linux||workflow|fail||
CASES

# check_release.sh on the folders a maintainer may have: it never calls a local build ready to
# ship, and refuses to check (or rebuild over) a release of another commit or an incomplete one.
run_check() {  # LOG: runs check_release.sh in the clone, its output to LOG; sets $status
  status=0
  if [ -n "${check_on_terminal:-}" ]; then
    # On a terminal of its own (script), where git would ask for a password and wait for it.
    check_release="${check_in:-$clone}/tests/release/check_release.sh" SHELL=/bin/sh RELEASE_OUTPUTS_CHECK=$1 \
      timeout 30 script -qec 'exec "$check_release"' /dev/null </dev/null >"$1" 2>&1 || status=$?
    [ "$status" -ne 124 ] || echo "(no end within 30 s)" >>"$1"
  else
    RELEASE_OUTPUTS_CHECK=$1 "${check_in:-$clone}/tests/release/check_release.sh" >"$1" 2>&1 || status=$?
  fi
}
judge_check() {  # CASE ok|fail MESSAGE LOG: $status and LOG, as run_check left them
  if { [ "$2" = ok ] && [ "$status" -ne 0 ]; } || { [ "$2" = fail ] && [ "$status" -eq 0 ]; }; then
    tail -20 "$4" >&2
    fail "check_release.sh $1: exit status $status, not $2"
  elif ! grep -qF -- "$3" "$4"; then
    tail -20 "$4" >&2
    fail "check_release.sh $1: the output does not say '$3'"
  elif grep -q "ready to ship" "$4"; then
    fail "check_release.sh $1: called ready to ship"
  else
    pass "check_release.sh $1: $2, '$3'"
  fi
}
expect_check() {  # CASE ok|fail MESSAGE: runs check_release.sh in the clone
  run_check "$work/check.log"
  judge_check "$@" "$work/check.log"
}
# check_left LOG: the processes of the check run with LOG (they carry RELEASE_OUTPUTS_CHECK=LOG,
# however started) that still run 3 s after it ended, each as its command line.
check_left() {
  waited=0
  while :; do
    left=$(grep -lsazxF -e "RELEASE_OUTPUTS_CHECK=$1" /proc/[0-9]*/environ | sed 's|/environ$|/cmdline|') || true
    [ -n "$left" ] && [ "$waited" -lt 30 ] || break
    sleep 0.1
    waited=$((waited + 1))
  done
  for cmdline in $left; do tr '\0' ' ' <"$cmdline" 2>/dev/null && echo; done
}
# The check makes the local build itself, from the edited tree.
git -C "$clone" reset -q --hard "$base"
change edit-readme
expect_check "on uncommitted changes" ok "are a local build: not for publishing"
# A launcher that would start flightmode with no window to show its messages in.
git -C "$clone" reset -q --hard "$base"
sed -i '/^Terminal=true/d' "$clone/packaging/flightmode.desktop"
expect_check "on a launcher without a terminal" fail "flightmode.desktop has no line Terminal=true"
# A guide that sends players to a download this release does not publish.
git -C "$clone" reset -q --hard "$base"
printf 'flightmode-%s-win32.zip\r\n' "$version" >>"$clone/packaging/README.txt"
expect_check "on a guide naming another download" fail "names flightmode-$version-win32.zip, not a file of this release"
# A guide that never tells Linux players which file to fetch.
git -C "$clone" reset -q --hard "$base"
sed -i 's/flightmode-@PROJECT_VERSION@-linux-x86_64\.tar\.gz/the Linux download/g' "$clone/packaging/README.txt"
expect_check "on a guide never naming the Linux download" fail "never names flightmode-$version-linux-x86_64.tar.gz"
# A launcher a Chinese desktop would show in English.
git -C "$clone" reset -q --hard "$base"
sed -i '/^Name\[zh_CN\]=/d; /^Comment\[zh_CN\]=/d' "$clone/packaging/flightmode.desktop"
expect_check "on a launcher without its Chinese name and tooltip" fail 'flightmode.desktop has no line Name\[zh_CN\]=.*'
grep -qF 'flightmode.desktop has no line Comment\[zh_CN\]=.*' "$work/check.log" ||
  fail "check_release.sh on a launcher without its Chinese tooltip: the output does not say so"
# One good release, then HEAD moved on; then HEAD back and a file of it gone.
case="check_release.sh"
if good_release release release-linux; then
  git -C "$clone" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty -m "a later commit"
  expect_check "after a later commit" fail "this clone's HEAD is"
  git -C "$clone" reset -q --hard "$base"
  # Tagged one commit too early: the release of the commit after the tag is checked, and is not
  # the tag's (nor refused for the section the tag's commit would need).
  early=$(git -C "$clone" rev-parse "$base~1")
  git -C "$clone" tag "v$version" "$early"
  expect_check "on a release one commit after the tag v$version" ok "but HEAD is not tagged v$version (v$version is the commit $early)"
  git -C "$clone" tag -d "v$version" >/dev/null
  # A release whose .exe says "欧卡3" where it should say "欧卡2", made whole again around it: the
  # ZIP, its .sha256 and the record's hash all name the doctored .exe, so only its run can tell.
  win_folder=$(folder release)
  python3 - "$win_folder/flightmode-$version-win64.zip" "$win_folder/flightmode.exe" <<'EOF'
import sys, zipfile
zip_path, exe_path = sys.argv[1:3]
with zipfile.ZipFile(zip_path) as z:
    entries = [(info, z.read(info)) for info in z.infolist()]
message = "欧卡2飞行模式已启用".encode()
exe = open(exe_path, "rb").read()
if exe.count(message) != 1:
    sys.exit(f"{exe_path} does not hold the ETS2 message once")
exe = exe.replace(message, "欧卡3飞行模式已启用".encode())
open(exe_path, "wb").write(exe)
with zipfile.ZipFile(zip_path, "w") as z:
    for info, data in entries:
        z.writestr(info, exe if info.filename == "flightmode.exe" else data)
EOF
  (cd "$win_folder" && sha256sum "flightmode-$version-win64.zip" >"flightmode-$version-win64.zip.sha256")
  sed -i "s/^flightmode.exe unsigned sha256: .*/flightmode.exe unsigned sha256: $(sha256sum <"$win_folder/flightmode.exe" | cut -c1-64)/" \
    "$win_folder/flightmode-$version-win64.buildinfo.txt"
  expect_check "on a release whose .exe prints other messages" fail "the output differs from the messages"
  if [ "$(grep -c ': FAIL: ' "$work/check.log")" -ne 1 ]; then
    grep ': FAIL: ' "$work/check.log" >&2
    fail "check_release.sh on the doctored release: more failed than its output, so the case shows nothing"
  fi
  # A toolchain all from Debian packages: each file's package found, named without its architecture.
  linux_record="$(folder release-linux)/flightmode-$version-linux-x86_64.buildinfo.txt"
  if ! (cd "$clone" && cpack --preset release-linux) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "the release-linux pack failed"
  elif grep -qxF "compiler and libraries: not all of them from Debian packages" "$linux_record"; then
    fail "a toolchain from Debian packages, and the record says it is not: $(cat "$linux_record")"
  elif sed -n '/^Debian packages/,$p' "$linux_record" | grep -q '^  [^ ]*:'; then
    fail "the record names a package with its architecture: $(sed -n '/^Debian packages/,$p' "$linux_record")"
  else
    pass "a toolchain from Debian packages: the record names each package by its name"
  fi
  # A toolchain partly from elsewhere: a linker no package holds, first on PATH when the record is made.
  mkdir "$work/elsewhere"
  cp "$(command -v ld)" "$work/elsewhere/ld"
  if ! (cd "$clone" && PATH="$work/elsewhere:$PATH" cpack --preset release-linux) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "the release-linux pack with a linker from elsewhere failed"
  elif grep -qxF "compiler and libraries: not all of them from Debian packages" "$linux_record"; then
    pass "a linker from no Debian package: the record says the toolchain is not all from Debian packages"
  else
    fail "a linker from no Debian package, and the record does not say that the toolchain is not all from Debian packages"
  fi
  rm "$(folder release-linux)/flightmode-$version-linux-x86_64.tar.gz.sha256"
  expect_check "without the Linux .sha256" fail "incomplete or another version's"
fi

# A tag on HEAD is a release being cut, and a wrong one is refused before anything is built: the
# tag of this version without CHANGELOG.md's dated section, or a tag of another version. (An
# untagged commit's release passes without being ready to ship, a tagged one with its section is
# ready to ship: signing_test.sh.)
# The version's section missing, or there with no date: it is still to be released.
for section in no unreleased; do
  git -C "$clone" reset -q --hard "$base"
  changelog_section "$clone" "$version" "$section"
  git -C "$clone" tag "v$version"
  expect_check "on the tag v$version with the section '$section'" fail \
    "HEAD is tagged v$version, but its CHANGELOG.md has no dated section '## [$version] - YYYY-MM-DD'"
  git -C "$clone" tag -d "v$version" >/dev/null
done
git -C "$clone" tag "v0.0.0-other"
expect_check "on the tag of another version" fail "HEAD is tagged v0.0.0-other, but CMakeLists.txt carries the version $version"
git -C "$clone" tag -d "v0.0.0-other" >/dev/null

# A release clone made as step 5 makes it, from the maintainer's clone (its origin), which then
# moves the tag: the clone still holds the old tag and commit, and is refused, before anything is
# built, so is one whose origin cannot say where the tag is now. Its folders hold a stand-in
# release of another commit, which the check refuses right after the tag and never rebuilds: an
# annotated tag that has not moved gets that far.
maintainer="$work/maintainer"
release="$work/flightmode-release-$version"
as_test() { git -C "$maintainer" -c user.name=test -c user.email=test@example.invalid "$@"; }
git -C "$clone" reset -q --hard "$base"
git clone -q "$clone" "$maintainer"
changelog_section "$maintainer" "$version" yes
as_test tag -f -a -m "flightmode $version" "v$version" >/dev/null
git -c advice.detachedHead=false clone -q --branch "v$version" "$maintainer" "$release"
tagged=$(git -C "$release" rev-parse HEAD)
for download in "release win64.zip win64.buildinfo.txt" "release-linux linux-x86_64.tar.gz linux-x86_64.buildinfo.txt"; do
  set -- $download
  mkdir -p "$release/build/$1"
  printf 'not an archive\n' >"$release/build/$1/flightmode-$version-$2"
  (cd "$release/build/$1" && sha256sum "flightmode-$version-$2" >"flightmode-$version-$2.sha256")
  printf 'commit: %s\n' "$base" >"$release/build/$1/flightmode-$version-$3"
done
origin_state() {  # the maintainer's clone, as the release clone's origin, after WHAT
  case $1 in
    "the tag where it was") ;;
    "the tag moved")
      as_test tag -d "v$version" >/dev/null
      as_test commit -q --allow-empty -m "a fix after tagging"
      as_test tag -a -m "flightmode $version" "v$version" ;;
    "the tag deleted in origin") as_test tag -d "v$version" >/dev/null ;;
    "the origin gone") git -C "$release" remote set-url origin "$work/gone" ;;
    "an origin asking for a password") git -C "$release" remote set-url origin "$password_origin" ;;
    "an origin that does not answer") git -C "$release" remote set-url origin "$silent_origin" ;;
    "no origin") git -C "$release" remote remove origin ;;
  esac
}
# Origins on 127.0.0.1 (origin_server.py): one that asks for a password, one that never answers,
# and git's own server that answers in 5 s, with the tag where it was.
git clone -q --bare "$maintainer" "$work/slow origin.git"
origin_servers=""
trap 'for pid in $origin_servers; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT
for mode in password silent slow; do
  python3 tests/release/origin_server.py "$mode" "$work/$mode.port" "$work/slow origin.git" &
  origin_servers="$origin_servers $!"
done
waited=0
while { [ ! -s "$work/password.port" ] || [ ! -s "$work/silent.port" ] || [ ! -s "$work/slow.port" ]; } &&
  [ "$waited" -lt 100 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
password_origin="http://127.0.0.1:$(cat "$work/password.port" 2>/dev/null)/flightmode.git"
silent_origin="http://127.0.0.1:$(cat "$work/silent.port" 2>/dev/null)/flightmode.git"
slow_origin="http://127.0.0.1:$(cat "$work/slow.port" 2>/dev/null)/flightmode.git"
redo="remove this release clone (rm -rf $release) and make the release again from a fresh clone of the tag"
# aside NAME ORIGIN SECONDS|'' yes|'': the check in a copy of the release clone with ORIGIN, its
# limit SECONDS (none: its own), on a terminal or not, in the background, its output in NAME.log.
asides=""
aside() {
  mkdir "$work/$1"
  cp -a "$release" "$work/$1/"
  git -C "$work/$1/${release##*/}" remote set-url origin "$2"
  (if [ -n "$3" ]; then export FLIGHTMODE_ORIGIN_SECONDS="$3"; else unset FLIGHTMODE_ORIGIN_SECONDS; fi
   check_in="$work/$1/${release##*/}"
   check_on_terminal=$4
   run_check "$work/$1.log"
   echo "$status" >"$work/$1.status") &
  asides="$asides $!"
}
# Beside the cases below, sharing their waits: git's own server answering in 5 s, with the check's
# own limit, is taken and the check goes on to the release files; the silent origin with no
# terminal, as the check runs unattended, where no hang-up of a terminal ends what its limit left.
aside slow "$slow_origin" "" yes
aside unattended "$silent_origin" 5 ""
check_on_terminal=yes
# An origin that has not answered in 5 s is one that does not answer, here where every other
# origin is a folder.
export FLIGHTMODE_ORIGIN_SECONDS=5
check_in=$release
while IFS='|' read -r what message; do
  origin_state "$what"
  expect_check "in a release clone, $what" fail "$message"
  log_says "$work/check.log" "$redo" ||
    fail "check_release.sh in a release clone, $what: the output does not say '$redo'"
  # git's prompt starts a line; its refusal only names it.
  ! tr -d '\r' <"$work/check.log" | grep -qE '^(Username|Password) for ' ||
    fail "check_release.sh in a release clone, $what: git asked on the terminal: $(tr -d '\r' <"$work/check.log" | grep -E '^(Username|Password) for ')"
  # The time limit ends git's remote helper too, which would stay connected to a silent origin.
  left=$(check_left "$work/check.log")
  [ -z "$left" ] || fail "check_release.sh in a release clone, $what: its processes outlived it: $left"
done <<CASES
the tag where it was|names the commit '$base', but this clone's HEAD is $tagged
the tag moved|the tag moved after this clone was made, and these files are not the release it names
the tag deleted in origin|has no tag v$version: it was deleted there after this clone was made
the origin gone|but its origin ($work/gone) cannot be reached to say where v$version is now
an origin asking for a password|cannot be reached to say where v$version is now (git: fatal: could not read Username for '${password_origin%/flightmode.git}': terminal prompts disabled)
an origin that does not answer|but its origin ($silent_origin) cannot be reached to say where v$version is now (no answer within 5 s)
no origin|but this clone has no remote origin to say where v$version is now
CASES
check_in=""
check_on_terminal=""
wait $asides || true
# aside|what|what the output must say
while IFS='|' read -r name what message; do
  status=$(cat "$work/$name.status" 2>/dev/null) || status=127
  judge_check "in a release clone, $what" fail "$message" "$work/$name.log"
  left=$(check_left "$work/$name.log")
  [ -z "$left" ] || fail "check_release.sh in a release clone, $what: its processes outlived it: $left"
done <<CASES
slow|an origin that answers in 5 s|names the commit '$base', but this clone's HEAD is $tagged
unattended|an origin that does not answer, with no terminal|but its origin ($silent_origin) cannot be reached to say where v$version is now (no answer within 5 s)
CASES
unset FLIGHTMODE_ORIGIN_SECONDS

finish_checks "a release run leaves only what it made, only a committed tree gets the release's name, and the check names what it finds"
