#!/bin/sh
# What a release run leaves in build/release, where the download is published from. Each case
# starts from a good unsigned release, as a maintainer's folder would: a run that then fails
# leaves no ZIP, .sha256 or record behind, and a tree with uncommitted changes or new files
# never gives a ZIP with the release's name (the release refuses it; FLIGHTMODE_LOCAL_BUILD=1
# packs it under a local build's name). The signing failures are in signing_test.sh.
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
out="$clone/build/release"

packed() {  # the release files in build/release, sorted, on one line
  find "$out" -maxdepth 1 -name 'flightmode-*win64*' -printf '%f\n' 2>/dev/null | LC_ALL=C sort | tr '\n' ' '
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
  esac
}

# change|environment|command|outcome|what the output must say|the files left, sorted
while IFS='|' read -r what environment command outcome message left; do
  case="$what, $command${environment:+, $environment}"
  git -C "$clone" reset -q --hard "$base"
  git -C "$clone" clean -qfd
  if ! (cd "$clone" && cmake --workflow --preset release) >"$work/before.log" 2>&1 ||
     [ ! -f "$out/flightmode-$version-win64.zip" ]; then
    cat "$work/before.log" >&2
    fail "$case: the unsigned release before it did not make its ZIP"
    continue
  fi
  change "$what"
  status=0
  case $command in
    workflow) (cd "$clone" && env $environment cmake --workflow --preset release) >"$work/case.log" 2>&1 || status=$? ;;
    cpack) (cd "$clone" && env $environment cpack --preset release) >"$work/case.log" 2>&1 || status=$? ;;
  esac
  got=$(packed)
  if [ "$outcome" = fail ] && [ "$status" -eq 0 ]; then
    fail "$case: the release succeeded; it left: $got"
  elif [ "$outcome" = ok ] && [ "$status" -ne 0 ]; then
    cat "$work/case.log" >&2
    fail "$case: the release failed"
  elif [ "$got" != "$left" ]; then
    fail "$case: build/release holds '$got', not '$left'"
  elif [ -n "$message" ] && ! tr -s ' \n' '  ' <"$work/case.log" | grep -qF -- "$message"; then
    cat "$work/case.log" >&2
    fail "$case: the output does not say '$message'"
  else
    pass "$case: $outcome as it should, leaves '$got'"
  fi
done <<CASES
edit-readme||workflow|fail|packaging/README.txt|
new-file||workflow|fail|notes.txt|
edit-readme||cpack|fail|packaging/README.txt|
edit-readme|FLIGHTMODE_LOCAL_BUILD=1|workflow|ok|local build|flightmode-$version-local-win64.buildinfo.txt flightmode-$version-local-win64.zip flightmode-$version-local-win64.zip.sha256 
break-build||workflow|fail||
CASES

finish_checks "a release run leaves only what it made, and only a committed tree gets the release's name"
