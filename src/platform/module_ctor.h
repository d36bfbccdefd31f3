// How the host finds the module: a load-time constructor whose table entry
// is exported as fn##_ (it registers the module while the file is opened),
// and an exported C entry point the host looks up by name when no
// registration arrived. Both names are exported undecorated: cdecl on 32-bit
// x86, where stdcall would add "@8".
#pragma once

#if defined(_MSC_VER)
#pragma section(".CRT$XCU", read)
#define HELLO_LOAD_TIME_CTOR(fn)                                                \
  static void __cdecl fn(void);                                                 \
  extern "C" {                                                                  \
  __declspec(dllexport, allocate(".CRT$XCU")) void(__cdecl * fn##_)(void) = fn; \
  }                                                                             \
  static void __cdecl fn(void)
#define HELLO_MODULE_ENTRY(fn) extern "C" __declspec(dllexport) napi_value __cdecl fn
#elif defined(_WIN32)
#define HELLO_LOAD_TIME_CTOR(fn)                                                             \
  static void fn(void);                                                                      \
  extern "C" {                                                                               \
  __declspec(dllexport) __attribute__((section(".CRT$XCU"), used)) void (*fn##_)(void) = fn; \
  }                                                                                          \
  static void fn(void)
#define HELLO_MODULE_ENTRY(fn) extern "C" __declspec(dllexport) napi_value __cdecl fn
#else
#define HELLO_LOAD_TIME_CTOR(fn)                                                                 \
  static void fn(void);                                                                          \
  extern "C" {                                                                                   \
  __attribute__((visibility("default"), section(".init_array"), used)) void (*fn##_)(void) = fn; \
  }                                                                                              \
  static void fn(void)
#define HELLO_MODULE_ENTRY(fn) extern "C" __attribute__((visibility("default"))) napi_value fn
#endif
