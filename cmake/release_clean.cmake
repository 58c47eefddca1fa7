include_guard(GLOBAL)

# What a release run packs into its folder, for the release or a local build: the archive, its
# .sha256 and the build record, and CPack's staging folder, whose copy of the archive and whose
# folder of staged files carry the release's name too. A release run removes them first (at
# configure time and again when cpack starts), and again when it fails, so that a failed run
# leaves nothing of itself or of an earlier run where the download is published from.
function(flightmode_remove_packed dir)
  file(GLOB packed "${dir}/flightmode-*-win64.zip" "${dir}/flightmode-*-win64.zip.sha256"
                   "${dir}/flightmode-*-linux-*.tar.gz" "${dir}/flightmode-*-linux-*.tar.gz.sha256"
                   "${dir}/flightmode-*.buildinfo.txt")
  if(packed)
    file(REMOVE ${packed})
  endif()
  file(REMOVE_RECURSE "${dir}/_CPack_Packages")
endfunction()

# Inside cpack: fails the run, and leaves no file with the release's name behind.
function(flightmode_release_failed)
  flightmode_remove_packed("${CPACK_PACKAGE_DIRECTORY}")
  # Each argument as given: ARGN would split a text at its semicolons.
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  message(FATAL_ERROR "${text}")
endfunction()
