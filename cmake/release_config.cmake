# Read by cpack before it builds or packs anything (CPACK_PROJECT_CONFIG_FILE): clears what an
# earlier run packed, decides whether this run may carry the release's name, and fixes the one
# time that the archive's entries, the signature and the record all use.

include("${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_clean.cmake")
flightmode_remove_packed("${CPACK_PACKAGE_DIRECTORY}")

# The commit, when the source folder is the top of a git clone (an unpacked archive inside some
# other clone is not). safe.directory: a clone owned by another user (a CI checkout) still
# answers; no optional locks: asking must not write to the clone.
set(source "${CPACK_FLIGHTMODE_SOURCE_DIR}")
set(git git -c "safe.directory=${source}" --no-optional-locks -C "${source}")
set(FLIGHTMODE_COMMIT "")
execute_process(COMMAND ${git} rev-parse --show-toplevel HEAD
  RESULT_VARIABLE git_status OUTPUT_VARIABLE git_out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(git_status EQUAL 0)
  string(REPLACE "\n" ";" git_out "${git_out}")
  list(GET git_out 0 top)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${source}" real_source)
  if(top STREQUAL real_source)
    list(GET git_out 1 FLIGHTMODE_COMMIT)
  endif()
endif()

# Uncommitted changes and new files: any of them may end up in the program or the archive.
set(FLIGHTMODE_CHANGES "")
if(FLIGHTMODE_COMMIT)
  execute_process(COMMAND ${git} status --porcelain --untracked-files=all
    RESULT_VARIABLE git_status OUTPUT_VARIABLE FLIGHTMODE_CHANGES ERROR_VARIABLE git_error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT git_status EQUAL 0)
    flightmode_release_failed("git status failed in ${source}: ${git_error}")
  endif()
endif()

set(FLIGHTMODE_LOCAL OFF)
if("$ENV{FLIGHTMODE_LOCAL_BUILD}" STREQUAL "1")
  set(FLIGHTMODE_LOCAL ON)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-local-${CPACK_FLIGHTMODE_PLATFORM}")
  message(STATUS "FLIGHTMODE_LOCAL_BUILD=1: a local build, packed as ${CPACK_PACKAGE_FILE_NAME}; "
    "it is not the release ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION} and must not be published as it")
elseif(NOT FLIGHTMODE_COMMIT)
  flightmode_release_failed("${source} is not a git clone, so nothing says which commit this build is: "
    "the release is packed from a clone of its tag. For a local build, named "
    "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-local-${CPACK_FLIGHTMODE_PLATFORM}, set FLIGHTMODE_LOCAL_BUILD=1.")
elseif(NOT FLIGHTMODE_CHANGES STREQUAL "")
  # Indented, so that CMake prints the list as it is instead of folding it into a paragraph.
  string(REPLACE "\n" "\n  " changes "  ${FLIGHTMODE_CHANGES}")
  flightmode_release_failed("The tree has uncommitted changes or new files, so this build would be no "
    "commit's release:\n${changes}\nCommit or remove them; for a local build, named "
    "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-local-${CPACK_FLIGHTMODE_PLATFORM}, set FLIGHTMODE_LOCAL_BUILD=1.")
endif()

# The one time: SOURCE_DATE_EPOCH, else the commit's, else the earliest a ZIP entry can carry.
# DOS dates run from 1980 to 2107: a time outside is moved to the nearer end, here, so that the
# ZIP, the .tar.gz, the signature and the record all carry the same one.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(FLIGHTMODE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT FLIGHTMODE_EPOCH MATCHES "^[0-9]+$")
    flightmode_release_failed("SOURCE_DATE_EPOCH='${FLIGHTMODE_EPOCH}' is not a number of seconds since 1970")
  endif()
  set(FLIGHTMODE_EPOCH_SOURCE "SOURCE_DATE_EPOCH")
elseif(FLIGHTMODE_COMMIT)
  execute_process(COMMAND ${git} log -1 --format=%ct
    OUTPUT_VARIABLE FLIGHTMODE_EPOCH ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(FLIGHTMODE_EPOCH_SOURCE "the commit's time")
else()
  set(FLIGHTMODE_EPOCH 315532800)
  set(FLIGHTMODE_EPOCH_SOURCE "no commit and no SOURCE_DATE_EPOCH: 1980-01-01, the earliest a ZIP holds")
  message(STATUS "No SOURCE_DATE_EPOCH and no git history: the ZIP's entries are dated 1980-01-01")
endif()
if(NOT FLIGHTMODE_EPOCH MATCHES "^[0-9]+$")
  flightmode_release_failed("No commit time from git log in ${source}")
endif()
if(FLIGHTMODE_EPOCH LESS 315532800)
  set(FLIGHTMODE_EPOCH 315532800)
  string(APPEND FLIGHTMODE_EPOCH_SOURCE ", before 1980: moved to 1980-01-01, the earliest a ZIP holds")
elseif(FLIGHTMODE_EPOCH GREATER 4354819198)
  set(FLIGHTMODE_EPOCH 4354819198)
  string(APPEND FLIGHTMODE_EPOCH_SOURCE ", after 2107: moved to the latest a ZIP holds")
endif()
