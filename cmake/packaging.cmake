# The release ZIP for players: flightmode.exe and README.txt side by side at the top of the
# archive. Explorer's "Extract All" already puts them in a folder named after the ZIP, and a
# player who just opens the ZIP sees the program and the readme straight away.
install(TARGETS flightmode RUNTIME DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/README.txt" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Whether this run is the release, a local build or refused, and the one time it records; then
# signing (when asked for) before packing, and a ZIP that is the same bytes for the same commit.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/release_config.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/release_sign.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/release_zip.cmake")
set(CPACK_FLIGHTMODE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
# A .sha256 next to the ZIP lets a player check the download against the published sum.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
