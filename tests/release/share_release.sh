# Sourced by reproducible_test.sh (which sets $check_name first), never run alone.

# share_release BUILT TARGET copies the release files of the clone BUILT (its build/release and
# build/release-linux) into TARGET's, for the release check to check there instead of building
# them again. Only when TARGET's HEAD is the commit BUILT made, as anything else would pass off
# another commit's release as TARGET's, and only when TARGET has no release files yet: they may be
# a signed release or a build the developer is looking at. Otherwise it says why and copies nothing.
share_release() { # built target
  share_built_head=$(git -C "$1" rev-parse --verify -q HEAD 2>/dev/null) || share_built_head=""
  share_target_head=$(git -C "$2" rev-parse --verify -q HEAD 2>/dev/null) || share_target_head=""
  if [ -z "$share_built_head" ] || [ "$share_target_head" != "$share_built_head" ]; then
    echo "$check_name: $2 is not at the commit built here; the release check makes its own"
  elif [ -n "$(find "$2/build/release" "$2/build/release-linux" -maxdepth 1 -name 'flightmode*' 2>/dev/null)" ]; then
    echo "$check_name: $2 already holds release files; they are left as they are"
  else
    mkdir -p "$2/build/release" "$2/build/release-linux"
    for share_folder in release release-linux; do
      find "$1/build/$share_folder" -maxdepth 1 -type f -name 'flightmode*' -exec cp -p {} "$2/build/$share_folder/" \;
    done
    echo "$check_name: the first build's release files copied to $2/build for the release check"
  fi
}
