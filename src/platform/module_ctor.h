// A load-time constructor whose table entry is the module's one exported
// symbol, fn##_ (the host finds the module through it running at load).
#pragma once

#if defined(_MSC_VER)
#pragma section(".CRT$XCU", read)
#define HELLO_LOAD_TIME_CTOR(fn)                                                \
  static void __cdecl fn(void);                                                 \
  extern "C" {                                                                  \
  __declspec(dllexport, allocate(".CRT$XCU")) void(__cdecl * fn##_)(void) = fn; \
  }                                                                             \
  static void __cdecl fn(void)
#elif defined(_WIN32)
#define HELLO_LOAD_TIME_CTOR(fn)                                                             \
  static void fn(void);                                                                      \
  extern "C" {                                                                               \
  __declspec(dllexport) __attribute__((section(".CRT$XCU"), used)) void (*fn##_)(void) = fn; \
  }                                                                                          \
  static void fn(void)
#else
#define HELLO_LOAD_TIME_CTOR(fn)                                                                 \
  static void fn(void);                                                                          \
  extern "C" {                                                                                   \
  __attribute__((visibility("default"), section(".init_array"), used)) void (*fn##_)(void) = fn; \
  }                                                                                              \
  static void fn(void)
#endif
