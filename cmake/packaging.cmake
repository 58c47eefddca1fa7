# The player's downloads. Windows: a ZIP with flightmode.exe and README.txt side by side at the
# top of the archive; Explorer's "Extract All" already puts them in a folder named after the ZIP,
# and a player who just opens the ZIP sees the program and the readme straight away. Linux: a
# .tar.gz whose one folder, named after it, holds flightmode and the same README.txt, as a
# tar is expected to unpack.
install(TARGETS flightmode RUNTIME DESTINATION .)
# The player guide is a template: the build writes this version into the download names it gives,
# so each release's guide names its own files. Its BOM passes through; CRLF is written for
# Notepad, whatever line ends the template was checked out with.
configure_file("${PROJECT_SOURCE_DIR}/packaging/README.txt" "${PROJECT_BINARY_DIR}/packaging/README.txt"
               @ONLY NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/packaging/README.txt" DESTINATION .)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(FLIGHTMODE_PLATFORM win64)
  # Authenticode signing, when asked for (cmake/release_sign.cmake): only the .exe has it.
  set(CPACK_FLIGHTMODE_AUTHENTICODE ON)
else()
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "FLIGHTMODE_RELEASE packs the Linux download, built by g++ on Linux "
      "(the release-linux preset); this is ${CMAKE_SYSTEM_NAME} with ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # gzip, not xz: Python's zlib then compresses both downloads, and the record names one library.
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" FLIGHTMODE_PLATFORM)
  # What a Steam Deck player double-clicks in Dolphin: it runs flightmode in a terminal, which
  # shows the messages and waits for Enter.
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/flightmode.desktop" DESTINATION .)
  set(CPACK_FLIGHTMODE_LAUNCHER flightmode.desktop)
  # The record names the Debian packages that hold the compiler, its libraries and the linker.
  set(CPACK_FLIGHTMODE_CXX_COMPILER "${CMAKE_CXX_COMPILER}")
endif()
set(CPACK_FLIGHTMODE_PLATFORM "${FLIGHTMODE_PLATFORM}")
set(CPACK_FLIGHTMODE_PROGRAM "flightmode${CMAKE_EXECUTABLE_SUFFIX}")
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${FLIGHTMODE_PLATFORM}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Whether this run is the release, a local build or refused, and the one time it records; then,
# once cpack has packed, signing (when asked for) and an archive that is the same bytes for the
# same commit.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/release_config.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/release_zip.cmake")
set(CPACK_FLIGHTMODE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
# A .sha256 next to the archive lets a player check the download against the published sum.
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
