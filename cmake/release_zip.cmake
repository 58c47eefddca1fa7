# Runs in cpack after it packs (CPACK_POST_BUILD_SCRIPTS), before it writes the .sha256:
# CPack's ZIP writer stores each file's access and change times and its owner, so two builds
# never match. This writes the ZIP again from the same staged files with one fixed time, fixed
# modes and a fixed order.

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one package, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(zip "${CPACK_PACKAGE_FILES}")

# The one time the ZIP records: SOURCE_DATE_EPOCH, else the last commit's, else a fixed one.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH='${epoch}' is not a number of seconds since 1970")
  endif()
else()
  # safe.directory: a clone owned by another user (a CI checkout) still gives its time.
  execute_process(
    COMMAND git -c "safe.directory=${CPACK_FLIGHTMODE_SOURCE_DIR}" log -1 --format=%ct
    WORKING_DIRECTORY "${CPACK_FLIGHTMODE_SOURCE_DIR}"
    RESULT_VARIABLE git_status OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT git_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    # 1980-01-01 00:00:00 UTC, the earliest time a ZIP entry can carry.
    set(epoch 315532800)
    message(STATUS "No SOURCE_DATE_EPOCH and no git history: the ZIP's entries are dated 1980-01-01")
  endif()
endif()

find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "Packing the release needs python3")
endif()
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/make_zip.py"
          "${zip}" "${epoch}" "${stage}" README.txt flightmode.exe
  RESULT_VARIABLE zip_status)
if(NOT zip_status EQUAL 0)
  message(FATAL_ERROR "Writing ${zip} failed")
endif()
