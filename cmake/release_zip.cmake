# Runs in cpack after it packs (CPACK_POST_BUILD_SCRIPTS), before it writes the .sha256:
# CPack's ZIP writer stores each file's access and change times and its owner, so two builds
# never match. This writes the ZIP again from the same staged files with one fixed time (from
# release_config.cmake), fixed modes and a fixed order, then the build record beside it.

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one package, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(zip "${CPACK_PACKAGE_FILES}")

# Debian's python3, the one setup.sh installs and the record names: Python's zlib compresses
# the entries, and a python3 of one's own (pyenv, say) may bring another zlib and other bytes.
find_program(FLIGHTMODE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT FLIGHTMODE_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "Packing the release needs python3")
  endif()
  set(FLIGHTMODE_PYTHON "${Python3_EXECUTABLE}")
endif()
execute_process(
  COMMAND "${FLIGHTMODE_PYTHON}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/make_zip.py"
          "${zip}" "${FLIGHTMODE_EPOCH}" "${stage}" README.txt flightmode.exe
  RESULT_VARIABLE zip_status)
if(NOT zip_status EQUAL 0)
  message(FATAL_ERROR "Writing ${zip} failed")
endif()

# The record: everything besides the commit that enters the bytes, as Debian names it.
# cmake-data's modules set the compiler flags; gcc-mingw-w64-x86-64-posix holds libgcc and the
# C driver, mingw-w64-common the Windows headers, mingw-w64-x86-64-dev the C runtime, winpthreads
# and import libraries (the -runtime package holds only DLLs, which a static link never uses);
# the python3 packages are found from the interpreter itself.
get_filename_component(zip_name "${zip}" NAME)
string(REGEX REPLACE "\\.zip$" ".buildinfo.txt" record_name "${zip_name}")
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH instead of the clock: set it for this one call.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP entry_time "%Y-%m-%d %H:%M:%S UTC" UTC)
else()
  set(ENV{SOURCE_DATE_EPOCH} "${FLIGHTMODE_EPOCH}")
  string(TIMESTAMP entry_time "%Y-%m-%d %H:%M:%S UTC" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
set(lines "flightmode ${CPACK_PACKAGE_VERSION}: how ${zip_name} was built")
if(FLIGHTMODE_COMMIT)
  list(APPEND lines "commit: ${FLIGHTMODE_COMMIT}")
else()
  list(APPEND lines "commit: none (not a git clone)")
endif()
if(FLIGHTMODE_LOCAL)
  list(APPEND lines "tree: a LOCAL BUILD (FLIGHTMODE_LOCAL_BUILD=1), not a release")
  if(NOT FLIGHTMODE_CHANGES STREQUAL "")
    string(REPLACE "\n" ";" changes "${FLIGHTMODE_CHANGES}")
    list(APPEND lines "uncommitted changes and new files (git status --porcelain):")
    foreach(change IN LISTS changes)
      list(APPEND lines "  ${change}")
    endforeach()
  endif()
else()
  list(APPEND lines "tree: the commit, with no uncommitted changes")
endif()
list(APPEND lines "zip entry time: ${entry_time} = ${FLIGHTMODE_EPOCH} (${FLIGHTMODE_EPOCH_SOURCE})")
list(APPEND lines "flightmode.exe unsigned sha256: ${FLIGHTMODE_UNSIGNED_SHA256}")
set(packages cmake cmake-data g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             mingw-w64-x86-64-dev mingw-w64-common zlib1g)
if(FLIGHTMODE_SIGNED)
  if("$ENV{FLIGHTMODE_SIGN_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND lines "flightmode.exe in the zip: signed (Authenticode, SHA-256), signing time = the zip entry time")
  else()
    list(APPEND lines "flightmode.exe in the zip: signed (Authenticode, SHA-256) and timestamped")
  endif()
  list(APPEND packages osslsigncode)
else()
  list(APPEND lines "flightmode.exe in the zip: unsigned")
endif()
list(JOIN lines "\n" header)
execute_process(
  COMMAND "${FLIGHTMODE_PYTHON}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_record.py"
          "${CPACK_PACKAGE_DIRECTORY}/${record_name}" "${header}" ${packages}
  RESULT_VARIABLE record_status)
if(NOT record_status EQUAL 0)
  message(FATAL_ERROR "Writing the build record ${record_name} failed")
endif()
