// The module's one diagnostic channel: every record becomes one call of the
// JavaScript log callback, directly on the JavaScript thread and through a
// thread-safe function from any other thread.
#pragma once

#include <napi.h>

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include "../platform/win32.h"

namespace LogLevel {
constexpr int32_t Info = 3;
constexpr int32_t Error = 5;
}  // namespace LogLevel

namespace logdetail {
// "%ws" arguments arrive as UTF-16 pointers and are rendered as UTF-8; not
// through LPCWSTRToString, which logs an empty text and would recurse here.
std::string WideToUtf8(const WCHAR* text);
template <typename T>
inline T Keep(T value) {
  return value;
}
inline std::string Keep(const WCHAR* text) { return WideToUtf8(text); }
inline std::string Keep(WCHAR* text) { return WideToUtf8(text); }
template <typename T>
inline T Pass(const T& value) {
  return value;
}
inline const char* Pass(const std::string& text) { return text.c_str(); }
template <typename T>
constexpr bool kIsWide =
    std::is_same_v<std::decay_t<T>, const WCHAR*> || std::is_same_v<std::decay_t<T>, WCHAR*>;
}  // namespace logdetail

class Logger {
 public:
  static Logger& GetInstance();

  // Runs on the JavaScript thread; throws Napi::Error when the host refuses.
  void Init(Napi::Env env, Napi::Value callback);

  // format is always a literal of ours. Any thread.
  template <typename... Args>
  void Log(int32_t level, const char* file, const char* function, int32_t line, const char* format,
           Args... args) {
    if constexpr ((logdetail::kIsWide<Args> || ...)) {
      auto held = std::make_tuple(logdetail::Keep(args)...);
      std::string narrow = NarrowFormat(format);
      std::apply(
          [&](const auto&... kept) {
            Write(level, file, function, line, narrow.c_str(), logdetail::Pass(kept)...);
          },
          held);
    } else {
      Write(level, file, function, line, format, args...);
    }
  }

  virtual ~Logger();

 private:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Write(int32_t level, const char* file, const char* function, int32_t line,
             const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 6, 7)))
#endif
      ;
  static std::string Format(const char* format, va_list args);
  static std::string NarrowFormat(const char* format);
  void LogMain(const char* file, int32_t level, const std::string& text);
  void LogThread(const char* file, int32_t level, const std::string& text);

  // Guards the three fields: Init writes them on the JavaScript thread while
  // any thread may be reading them in Log.
  std::mutex mutex;
  DWORD mainThreadId = 0;
  Napi::FunctionReference logCallback;
  napi_threadsafe_function logTsfn = nullptr;
};

// Every record of a source file names that file; kLogFile is defined there.
#define HELLO_LOG(level, function, ...) \
  Logger::GetInstance().Log(level, kLogFile, function, __LINE__, __VA_ARGS__)
