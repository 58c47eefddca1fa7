# What a release run packs into its folder, for the release or a local build: the ZIP, its
# .sha256 and the build record. A release run removes them first (at configure time and again
# when cpack starts), so that a run that fails leaves nothing of an earlier run where the
# download is published from.
function(flightmode_remove_packed dir)
  file(GLOB packed "${dir}/flightmode-*win64.zip" "${dir}/flightmode-*win64.zip.sha256"
                   "${dir}/flightmode-*win64.buildinfo.txt")
  if(packed)
    file(REMOVE ${packed})
  endif()
endfunction()
