/*
 * Builds log records and routes them. A record is formatted on the calling thread, copied to that
 * thread's tap if it has one, and then goes either to the forward function or, when none is set,
 * to the sink. The sink gets it directly on its own thread and by posting from others. The sink is
 * guarded by the logger's mutex, the list of taps by a separate one, and each tap's records by the
 * tap's own.
 */
#include "Logger.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Text.h"

static constexpr const char* kLogFile = "Logger";

std::string logdetail::RenderWide(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  // Not through LPCWSTRToString, whose record of an empty text would come
  // back here.
  std::string result;
  WideToUtf8(text, result);
  return result;
}

Logger& Logger::GetInstance() {
  // Never destroyed: the module's threads may still write records while the
  // process exits, and on Windows an exit-time destructor runs under the
  // loader lock.
  static Logger* const instance = new Logger();
  return *instance;
}

Logger::~Logger() = default;

namespace {
std::atomic<Logger::Forward> forwardTo{nullptr};
}  // namespace

void Logger::ForwardRecords(Forward forward) { forwardTo.store(forward); }

namespace {
// The threads whose records are kept, by thread id rather than in thread
// storage (see ForwardRecords); seldom more than a few, and while there are
// none a record does not look.
struct Taps {
  std::mutex mutex;
  std::vector<std::pair<DWORD, std::shared_ptr<LogTap>>> byThread;
  // Mirrors byThread's size, so that CurrentTap can return without taking the lock while no thread
  // has a tap.
  std::atomic<size_t> count{0};
};
Taps& TheTaps() {
  static Taps* const taps = new Taps();
  return *taps;
}
}  // namespace

// Returns a copy made under the lock, since the tapped thread may still be adding records.
std::vector<LogTap::Record> LogTap::Records() {
  std::lock_guard<std::mutex> lock(mutex);
  return records;
}

// Replaces the calling thread's tap, so a thread has at most one entry; null just removes it.
void Logger::SetTap(std::shared_ptr<LogTap> tap) {
  Taps& taps = TheTaps();
  const DWORD self = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(taps.mutex);
  auto& list = taps.byThread;
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const auto& t) { return t.first == self; }),
      list.end());
  if (tap != nullptr) list.emplace_back(self, std::move(tap));
  taps.count.store(list.size());
}

std::shared_ptr<LogTap> Logger::CurrentTap() {
  Taps& taps = TheTaps();
  if (taps.count.load() == 0) return nullptr;
  const DWORD self = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(taps.mutex);
  for (const auto& t : taps.byThread)
    if (t.first == self) return t.second;
  return nullptr;
}

// The text already carries its function and line, so it is passed on unchanged, and it is not
// added to a tap again.
void Logger::Rewrite(const LogTap::Record& record) {
  if (const Forward forward = forwardTo.load()) {
    forward(record.level, record.file, record.text.c_str());
    return;
  }
  Emit(record.level, record.file, record.text);
}

void Logger::SetSink(std::shared_ptr<LogSink> next) {
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<LogSink> old = std::exchange(sink, std::move(next));
  // Told while the mutex is held, so no Post can reach the old sink afterwards. Replaced must not
  // log to this logger's sink or change it, as that would lock the same mutex twice.
  if (old != nullptr) old->Replaced();
}

void Logger::RemoveSink(const LogSink* gone) {
  std::lock_guard<std::mutex> lock(mutex);
  // The comparison keeps a sink that was already replaced from removing its successor.
  if (sink.get() == gone) sink.reset();
}

void Logger::Write(int32_t level, const char* file, const char* function, int32_t line,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);

  std::string text;
  // The 16 spare bytes cover the colon, the space and the longest 32-bit line number, 11
  // characters with its sign.
  text.reserve(std::strlen(function) + message.size() + 16);
  text.append(function).append(":").append(std::to_string(line)).append(" ");
  text.append(message);
  if (std::shared_ptr<LogTap> tap = CurrentTap()) {
    std::lock_guard<std::mutex> hold(tap->mutex);
    tap->records.push_back({level, file, text});
  }
  if (const Forward forward = forwardTo.load()) {
    forward(level, file, text.c_str());
    return;
  }
  Emit(level, file, std::move(text));
}

void Logger::Emit(int32_t level, const char* file, std::string text) {
  // Direct only on the sink's own thread; every other thread posts.
  std::unique_lock<std::mutex> lock(mutex);
  if (sink == nullptr) return;  // no destination: dropped
  if (sink->DirectThread() != GetCurrentThreadId()) {
    sink->Post(file, level, "thread " + text);
    return;
  }
  // This copy keeps the sink alive once the lock is released, even if another thread replaces it.
  // Deliver runs unlocked, so it may itself write records.
  std::shared_ptr<LogSink> direct = sink;
  lock.unlock();
  direct->Deliver(file, level, "main " + text);
}

std::string Logger::Format(const char* format, va_list args) {
  // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
  // args stays fresh for the second.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Covers both a formatting error and an empty result.
  if (length <= 0) return std::string();

  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  int written = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (written < 0 || written > length) {
    GetInstance().Write(LogLevel::Error, kLogFile, "Format", __LINE__,
                        "vsprintf_s error return value!");
    return std::string();
  }
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// Turns each "%ws" into "%s": "path=%ws" becomes "path=%s". The matching argument must then be
// narrow text, such as RenderWide returns.
std::string Logger::NarrowFormat(const char* format) {
  std::string result(format);
  for (size_t at = 0; (at = result.find("%ws", at)) != std::string::npos; ++at)
    result.erase(at + 1, 1);
  return result;
}
