# Included by release_zip.cmake, which cpack runs after it packs (CPACK_POST_BUILD_SCRIPTS): signs
# the staged flightmode.exe with Authenticode when a maintainer has set FLIGHTMODE_SIGN_PFX and
# FLIGHTMODE_SIGN_PASSWORD_FILE, before the ZIP is written again from the staged files.
# build/release/flightmode.exe itself stays unsigned. Not a pre-build script: cpack goes on to pack
# after one fails, and would leave a staged ZIP with the release's name and an unsigned .exe.

include("${CPACK_FLIGHTMODE_SOURCE_DIR}/cmake/release_clean.cmake")
set(exe "${CPACK_TEMPORARY_DIRECTORY}/flightmode.exe")
# For the record: what a signed download gives back once its signature is removed.
file(SHA256 "${exe}" FLIGHTMODE_UNSIGNED_SHA256)
set(FLIGHTMODE_SIGNED OFF)

# Authenticode signing, only when both are set; half a setting is a mistake, not a wish for
# an unsigned release. The password stays in its file: osslsigncode reads it from there.
set(pfx "$ENV{FLIGHTMODE_SIGN_PFX}")
set(password_file "$ENV{FLIGHTMODE_SIGN_PASSWORD_FILE}")
if(NOT pfx STREQUAL "" OR NOT password_file STREQUAL "")
  if(pfx STREQUAL "" OR password_file STREQUAL "")
    flightmode_release_failed("Signing needs both FLIGHTMODE_SIGN_PFX and FLIGHTMODE_SIGN_PASSWORD_FILE; "
      "only one is set. Set both to sign, or neither for an unsigned release.")
  endif()
  foreach(file IN ITEMS "${pfx}" "${password_file}")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      flightmode_release_failed("Cannot sign: ${file} is not a file")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    flightmode_release_failed("Cannot sign: osslsigncode is not installed (Debian package osslsigncode)")
  endif()
  set(timestamp)
  if(NOT "$ENV{FLIGHTMODE_SIGN_TIMESTAMP_URL}" STREQUAL "")
    set(timestamp -ts "$ENV{FLIGHTMODE_SIGN_TIMESTAMP_URL}")
  endif()
  # The signing time is the ZIP entries' time (release_config.cmake), not the clock: the same
  # commit and key then give the same signed .exe. A timestamp server's answer still differs.
  set(signed "${CPACK_TOPLEVEL_DIRECTORY}/flightmode-signed.exe")
  set(stripped "${CPACK_TOPLEVEL_DIRECTORY}/flightmode-signature-removed.exe")
  file(REMOVE "${signed}" "${stripped}")
  execute_process(
    COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${pfx}" -readpass "${password_file}" -h sha256
            -n "flightmode" -time "${FLIGHTMODE_EPOCH}" ${timestamp} -in "${exe}" -out "${signed}"
    RESULT_VARIABLE sign_status OUTPUT_VARIABLE sign_log ERROR_VARIABLE sign_log)
  if(NOT sign_status EQUAL 0 OR NOT EXISTS "${signed}")
    # osslsigncode's own first line says little ("Failed"): name the cause it prints further down.
    if(sign_log MATCHES "key values mismatch|consistency of a private key")
      string(CONCAT cause "FLIGHTMODE_SIGN_PFX (${pfx}) holds no private key that belongs to its certificate "
        "(osslsigncode: key values mismatch). The .pfx must hold both the code-signing certificate "
        "and its private key; docs/releasing.md's \"Signing\" says how to make one.")
    elseif(sign_log MATCHES "Wrong password|mac verify failure|Failed to read password")
      string(CONCAT cause "the password in FLIGHTMODE_SIGN_PASSWORD_FILE (${password_file}) does not open "
        "FLIGHTMODE_SIGN_PFX (${pfx}), or that file is not a .pfx.")
    else()
      string(CONCAT cause "is FLIGHTMODE_SIGN_PFX (${pfx}) a .pfx holding a certificate and its key, whose "
        "password is in FLIGHTMODE_SIGN_PASSWORD_FILE (${password_file})?")
    endif()
    flightmode_release_failed("Signing flightmode.exe failed: ${cause}\n${sign_log}")
  endif()
  # Anyone must be able to strip the signature and get the .exe this source builds.
  execute_process(
    COMMAND "${OSSLSIGNCODE}" remove-signature -in "${signed}" -out "${stripped}"
    RESULT_VARIABLE remove_status OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${stripped}" "${exe}"
    RESULT_VARIABLE compare_status)
  if(NOT remove_status EQUAL 0 OR NOT compare_status EQUAL 0)
    flightmode_release_failed("The signed flightmode.exe, its signature removed, is not the unsigned one")
  endif()
  file(RENAME "${signed}" "${exe}")
  file(REMOVE "${stripped}")
  set(FLIGHTMODE_SIGNED ON)
  message(STATUS "Signed flightmode.exe with ${pfx}")
endif()

