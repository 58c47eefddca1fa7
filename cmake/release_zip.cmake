# Runs in cpack after it packs (CPACK_POST_BUILD_SCRIPTS), before it writes the .sha256:
# CPack's ZIP writer stores each file's access and change times and its owner, so two builds
# never match. This writes the ZIP again from the same staged files with one fixed time (from
# release_config.cmake), fixed modes and a fixed order.

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one package, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(zip "${CPACK_PACKAGE_FILES}")

find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "Packing the release needs python3")
endif()
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/make_zip.py"
          "${zip}" "${FLIGHTMODE_EPOCH}" "${stage}" README.txt flightmode.exe
  RESULT_VARIABLE zip_status)
if(NOT zip_status EQUAL 0)
  message(FATAL_ERROR "Writing ${zip} failed")
endif()
