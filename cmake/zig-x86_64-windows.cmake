# Cross toolchain: x86_64 Windows with the Zig toolchain (scripts/build-zig.sh).
set(HELLO_ZIG_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)
