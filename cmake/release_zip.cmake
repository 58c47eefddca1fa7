# Runs in cpack after it packs (CPACK_POST_BUILD_SCRIPTS), before it writes the .sha256; signs
# the .exe first when asked to (release_sign.cmake).
# CPack's ZIP and tar writers store each file's times and its owner, so two builds never match.
# This writes the archive again from the same staged files with one fixed time (from
# release_config.cmake), fixed modes and a fixed order, then the build record beside it.

include("${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_clean.cmake")
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  flightmode_release_failed("Expected one package, cpack made: ${CPACK_PACKAGE_FILES}")
endif()
set(archive "${CPACK_PACKAGE_FILES}")
set(program "${CPACK_FLIGHTMODE_PROGRAM}")
if(CPACK_FLIGHTMODE_AUTHENTICODE)
  include("${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_sign.cmake")
endif()

# Debian's python3, the one setup.sh installs and the record names: Python's zlib compresses
# the archive, and a python3 of one's own (pyenv, say) may bring another zlib and other bytes.
find_program(FLIGHTMODE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT FLIGHTMODE_PYTHON)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT Python3_Interpreter_FOUND)
    flightmode_release_failed("Packing the release needs python3")
  endif()
  set(FLIGHTMODE_PYTHON "${Python3_EXECUTABLE}")
endif()
execute_process(
  COMMAND "${FLIGHTMODE_PYTHON}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/make_archive.py"
          "${archive}" "${FLIGHTMODE_EPOCH}" "${stage}" README.txt "${program}" ${CPACK_FLIGHTMODE_LAUNCHER}
  RESULT_VARIABLE archive_status)
if(NOT archive_status EQUAL 0)
  flightmode_release_failed("Writing ${archive} failed")
endif()

# The record: everything besides the commit that enters the bytes, as Debian names it.
# cmake-data's modules set the compiler flags; the python3 packages are found from the
# interpreter itself.
get_filename_component(archive_name "${archive}" NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" ".buildinfo.txt" record_name "${archive_name}")
if(archive_name MATCHES "\\.zip$")
  set(kind zip)
else()
  set(kind tar)
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH instead of the clock: set it, to the time the
# entries carry, for this one call.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${FLIGHTMODE_EPOCH}")
string(TIMESTAMP entry_time "%Y-%m-%d %H:%M:%S UTC" UTC)
if(saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()
set(lines "flightmode ${CPACK_PACKAGE_VERSION}: how ${archive_name} was built")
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
list(APPEND lines "${kind} entry time: ${entry_time} = ${FLIGHTMODE_EPOCH} (${FLIGHTMODE_EPOCH_SOURCE})")
if(kind STREQUAL "zip")
  # gcc-mingw-w64-x86-64-posix holds libgcc and the C driver, mingw-w64-common the Windows
  # headers, mingw-w64-x86-64-dev the C runtime, winpthreads and import libraries (the -runtime
  # package holds only DLLs, which a static link never uses).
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
else()
  file(SHA256 "${stage}/${program}" program_sha256)
  list(APPEND lines "${program} sha256: ${program_sha256}")
  # The packages are found from the files the build used: the compiler proper, the driver's
  # collect2, the static C++, gcc and C libraries, and the linker (binutils). Their names carry
  # the gcc version (g++-12, libstdc++-12-dev), so they are looked up, not listed.
  set(cxx "${CPACK_FLIGHTMODE_CXX_COMPILER}")
  set(packages cmake cmake-data binutils libc6-dev zlib1g)
  foreach(ask IN ITEMS -print-prog-name=cc1plus -print-prog-name=collect2 -print-file-name=libstdc++.a
                       -print-libgcc-file-name -print-file-name=libc.a)
    execute_process(COMMAND "${cxx}" ${ask} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE ask_status)
    if(NOT ask_status EQUAL 0 OR NOT IS_ABSOLUTE "${found}")
      flightmode_release_failed("${cxx} ${ask} names no file: '${found}'")
    endif()
    list(APPEND packages "${found}")
  endforeach()
  find_program(FLIGHTMODE_LD ld)
  list(APPEND packages "${cxx}" "${FLIGHTMODE_LD}")
endif()
list(JOIN lines "\n" header)
execute_process(
  COMMAND "${FLIGHTMODE_PYTHON}" "${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_record.py"
          "${CPACK_PACKAGE_DIRECTORY}/${record_name}" "${header}" ${packages}
  RESULT_VARIABLE record_status)
if(NOT record_status EQUAL 0)
  flightmode_release_failed("Writing the build record ${record_name} failed")
endif()
