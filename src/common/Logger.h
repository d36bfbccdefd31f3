// The module's one diagnostic channel: every record becomes one call of the
// JavaScript log callback, directly on the JavaScript thread and through a
// thread-safe function from any other thread.
#pragma once

#include <napi.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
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

// Where the records go, in a process that may hold several Node.js
// environments (worker threads, an embedder's helpers): to the environment
// that called initLogger last, and nowhere once that environment is gone.
// A record written on that environment's JavaScript thread is delivered
// directly ("main "); from any other thread, that of another environment
// included, it is queued through the destination's thread-safe function
// ("thread "), or dropped when there is no destination. Nothing is ever
// called through an environment that is gone, and a refused callback changes
// nothing.
class Logger {
 public:
  static Logger& GetInstance();

  // Runs on the JavaScript thread of env; throws Napi::Error when the host
  // refuses the callback, and then leaves the destination as it was.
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
  // One initLogger's callback: its environment, that environment's
  // JavaScript thread, a reference for direct calls and the thread-safe
  // function for queued ones. The reference is deleted by the thread-safe
  // function's finalizer, on that environment's own thread, once the
  // function has delivered what was posted to it.
  struct Destination {
    napi_env env = nullptr;
    DWORD threadId = 0;
    napi_ref callback = nullptr;
    napi_threadsafe_function tsfn = nullptr;
    bool finalized = false;  // guarded by the Logger's mutex
  };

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
  static void FinalizeDestination(napi_env env, void* data, void* hint);
  void LogMain(const Destination& destination, const char* file, int32_t level,
               const std::string& text);
  void LogThread(const char* file, int32_t level, const std::string& text);

  // Guards current and every Destination's finalized flag.
  std::mutex mutex;
  std::shared_ptr<Destination> current;
};

// Every record of a source file names that file; kLogFile is defined there.
#define HELLO_LOG(level, function, ...) \
  Logger::GetInstance().Log(level, kLogFile, function, __LINE__, __VA_ARGS__)
