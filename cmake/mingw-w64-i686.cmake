# Cross toolchain: 32-bit Windows (x86) with mingw-w64, posix threads.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HELLO_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
