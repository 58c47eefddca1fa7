# Read after CMake's own rules for Apple's clang (see zig-macos.cmake): the compiler checks ask
# only the compiler, not zig's linker, to say what it does.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
