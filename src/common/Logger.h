// The module's one diagnostic channel. A record is a level, the writer's file
// and operation, a line and a printf-style message; the Logger formats it,
// tags it and hands it to the current sink, if there is one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "../platform/win32.h"

namespace LogLevel {
constexpr int32_t Info = 3;
constexpr int32_t Error = 5;
}  // namespace LogLevel

// Where records go. A record written on the sink's own thread is tagged
// "main " and delivered at once; one written on any other thread is tagged
// "thread " and posted.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // The thread whose records are delivered at once.
  virtual DWORD DirectThread() const = 0;
  // Inside the Log call on DirectThread. May throw: the operation that was
  // logging then ends with the exception.
  virtual void Deliver(const char* file, int32_t level, const std::string& text) = 0;
  // From any other thread, with the Logger's lock held: hands the record on
  // without waiting, or drops it.
  virtual void Post(const char* file, int32_t level, std::string text) = 0;
  // Another sink took this one's place, under the Logger's lock: what was
  // posted still goes out, and nothing more is posted.
  virtual void Replaced() {}
};

// The records written for one piece of work, kept so that they can be
// written again for each call that takes its answer instead of doing the
// work itself (the promise pools' shared calls): each call then leaves the
// records it would have left.
class LogTap {
 public:
  struct Record {
    int32_t level;
    const char* file;  // a literal of ours
    std::string text;  // formatted, untagged
  };
  std::vector<Record> Records();

 private:
  friend class Logger;
  std::mutex mutex;
  std::vector<Record> records;
};

namespace logdetail {
// "%ws" arguments arrive as UTF-16 pointers and are rendered as UTF-8.
std::string RenderWide(const WCHAR* text);
template <typename T>
inline T Keep(T value) {
  return value;
}
inline std::string Keep(const WCHAR* text) { return RenderWide(text); }
inline std::string Keep(WCHAR* text) { return RenderWide(text); }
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

  // Makes sink the destination of every later record (null: none); the one
  // it replaces is told so.
  void SetSink(std::shared_ptr<LogSink> sink);
  // Leaves no destination if sink is still the current one (its own
  // destination has gone).
  void RemoveSink(const LogSink* sink);

  // Where every record of this module goes instead of this Logger's sink:
  // forward gets each one formatted and untagged (another module's Logger
  // takes it from there, Emit). Null: the sink again. Process-wide rather
  // than a thread's: a module's threads all log to one place, and thread
  // storage of a module loaded late is not served alike by every loader.
  using Forward = void (*)(int32_t level, const char* file, const char* text);
  static void ForwardRecords(Forward forward);

  // From now on the records the calling thread writes are also kept in tap,
  // until it is set to null. The calling thread's tap: null for none.
  static void SetTap(std::shared_ptr<LogTap> tap);
  static std::shared_ptr<LogTap> CurrentTap();
  // A kept record written again, as the calling thread's.
  void Rewrite(const LogTap::Record& record);

  // A record formatted by another module's Logger on the calling thread,
  // tagged and handed to the sink as this Logger's own.
  void Emit(int32_t level, const char* file, std::string text);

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

  // Guards sink, and is held across each Post and Replaced, so that a sink
  // is never posted to once it is replaced or removed.
  std::mutex mutex;
  std::shared_ptr<LogSink> sink;
};

// Every record of a source file names that file; kLogFile is defined there.
#define HELLO_LOG(level, function, ...) \
  Logger::GetInstance().Log(level, kLogFile, function, __LINE__, __VA_ARGS__)
