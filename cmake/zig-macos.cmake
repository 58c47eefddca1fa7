# Cross build for macOS 11 or later with zig, which brings clang, libc++ and the macOS SDK's
# headers and libraries (scripts/setup.sh installs it). FLIGHTMODE_MACOS_ARCH picks the Mac:
# x86_64 or arm64 (the presets macos-x86_64 and macos-arm64). Nothing built here runs here.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20 is macOS 11
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the build runs on")

set(FLIGHTMODE_MACOS_ARCH x86_64 CACHE STRING "The Mac to build for: x86_64 or arm64")
if(NOT DEFINED FLIGHTMODE_ZIG)
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/zig_home.sh"
                  OUTPUT_VARIABLE zig_home OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(FLIGHTMODE_ZIG "${zig_home}/zig" CACHE FILEPATH "zig, which compiles and links for macOS")
endif()
# The compiler checks run in projects of their own, which see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FLIGHTMODE_MACOS_ARCH FLIGHTMODE_ZIG)

if(FLIGHTMODE_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(zig_target x86_64-macos.11.0)
elseif(FLIGHTMODE_MACOS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
  set(zig_target aarch64-macos.11.0)
else()
  message(FATAL_ERROR "FLIGHTMODE_MACOS_ARCH must be x86_64 or arm64, not \"${FLIGHTMODE_MACOS_ARCH}\"")
endif()

set(CMAKE_C_COMPILER "${FLIGHTMODE_ZIG}" cc)
set(CMAKE_CXX_COMPILER "${FLIGHTMODE_ZIG}" c++)
set(CMAKE_C_COMPILER_TARGET ${zig_target})
set(CMAKE_CXX_COMPILER_TARGET ${zig_target})

# Debian's llvm-14 tools know Mach-O: archives with a Mach-O symbol table, and the
# install_name_tool that CMake insists on finding for Apple builds (googletest's stops without it).
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL /usr/bin/llvm-install-name-tool-14 CACHE FILEPATH "")

# CMake's rules for Apple's clang pass -Wl,-v in its compiler checks, which zig's linker
# refuses; those checks would then fail without a word and leave CMAKE_SIZEOF_VOID_P empty.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
