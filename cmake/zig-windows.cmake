# Shared part of the Zig toolchain files: Windows (mingw-w64 ABI) with zig's
# clang, lld, mingw-w64 runtime and libc++, through cmake/zig-cxx.sh, and
# Debian's LLVM tools (llvm-ar, llvm-dlltool, llvm-objcopy). Set
# HELLO_ZIG_ARCH (aarch64 or x86_64) before including it.
set(CMAKE_SYSTEM_NAME Windows)
if(HELLO_ZIG_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR ARM64)
  set(HELLO_DLLTOOL_MACHINE arm64)
elseif(HELLO_ZIG_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(HELLO_DLLTOOL_MACHINE i386:x86-64)
else()
  message(FATAL_ERROR "HELLO_ZIG_ARCH must be aarch64 or x86_64, not '${HELLO_ZIG_ARCH}'")
endif()

set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cxx.sh)
set(CMAKE_CXX_COMPILER_TARGET ${HELLO_ZIG_ARCH}-windows-gnu)
find_program(CMAKE_AR NAMES llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib REQUIRED)

# The module's Node-API imports: an import library from the definition file
# (llvm-dlltool), delay-loaded by lld (-delayload, in lld-link's form, which
# zig-cxx.sh hands to lld).
set(HELLO_NODE_DELAYLOAD lld)
find_program(HELLO_DLLTOOL NAMES llvm-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
