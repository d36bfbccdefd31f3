# Cross toolchain: aarch64 Windows with the Zig toolchain (scripts/build-zig.sh).
set(HELLO_ZIG_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-windows.cmake)
