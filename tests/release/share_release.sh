# Sourced after release_check_lib.sh (its fail counts share_for_check's failure) by
# reproducible_test.sh and tests/scripts/release_sharing_test.sh, which set $check_name first;
# never run alone.

# share_release BUILT TARGET copies the release files of the clone BUILT (the files at the top of
# its build/release and build/release-linux, never the build's own files deeper down) into
# TARGET's, for the release check to check there instead of building them again. Only when
# TARGET's HEAD is the commit BUILT made, as anything else would pass off another commit's release
# as TARGET's, and only when TARGET has no release files yet: they may be a signed release or a
# build the developer is looking at. Otherwise it says why and copies nothing. A copy that fails
# returns 1 and leaves none of the files there: the release check would take part of a release for
# one and refuse it as incomplete, where with none it makes its own.
share_release() { # built target
  share_built_head=$(git -C "$1" rev-parse --verify -q HEAD 2>/dev/null) || share_built_head=""
  share_target_head=$(git -C "$2" rev-parse --verify -q HEAD 2>/dev/null) || share_target_head=""
  if [ -z "$share_built_head" ] || [ "$share_target_head" != "$share_built_head" ]; then
    echo "$check_name: $2 is not at the commit built here; the release check makes its own"
  elif [ -n "$(share_release_files "$2")" ]; then
    echo "$check_name: $2 already holds release files; they are left as they are"
  else
    share_status=0
    for share_folder in release release-linux; do
      # With + rather than \; find's status is cp's: a cp that fails, or is killed (SIGXFSZ), fails it.
      mkdir -p "$2/build/$share_folder" &&
        find "$1/build/$share_folder" -maxdepth 1 -type f -name 'flightmode*' \
          -exec cp -p -t "$2/build/$share_folder" {} + || share_status=1
    done
    if [ "$share_status" -eq 0 ]; then
      echo "$check_name: the first build's release files copied to $2/build for the release check"
      return 0
    fi
    # TARGET had none before, so every one there now is this copy's.
    share_release_files "$2" | while IFS= read -r share_file; do rm -f "$share_file"; done
    if [ -n "$(share_release_files "$2")" ]; then
      echo "$check_name: the first build's release files could not all be copied to $2/build, and some" \
        "could not be taken back: remove the flightmode* files at the top of $2/build/release and" \
        "$2/build/release-linux before the release check" >&2
    else
      echo "$check_name: the first build's release files could not all be copied to $2/build; none" \
        "are left there, and the release check makes its own" >&2
    fi
    return 1
  fi
}

# share_for_check BUILT: the reproducible test's sharing of its first build, when
# FLIGHTMODE_SHARE_RELEASE names the clone to share with (scripts/test.sh gives it): share_release
# BUILT to that clone, a copy that fails counted as a failed check (fail, release_check_lib.sh), so
# that the test, and with it its stage, fails, after going on with its other checks.
share_for_check() { # built
  if [ -n "${FLIGHTMODE_SHARE_RELEASE:-}" ]; then
    share_release "$1" "$FLIGHTMODE_SHARE_RELEASE" ||
      fail "the first build's release files could not be copied to $FLIGHTMODE_SHARE_RELEASE/build"
  fi
}

# The files that make TARGET hold release files: named flightmode* at the top of its release folders.
share_release_files() { # target
  find "$1/build/release" "$1/build/release-linux" -maxdepth 1 -name 'flightmode*' 2>/dev/null
}
