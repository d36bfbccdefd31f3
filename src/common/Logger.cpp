#include "Logger.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Values.h"

static constexpr const char* kLogFile = "Logger";

namespace {

struct QueuedRecord {
  std::string file;
  int32_t level;
  std::string text;
};

void CallLogCallback(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<QueuedRecord> record(static_cast<QueuedRecord*>(data));
  if (env == nullptr || callback == nullptr) return;  // queue drained at teardown
  try {
    Napi::Function(env, callback)
        .Call({values::MakeString(env, record->file), values::MakeNumber(env, record->level),
               values::MakeString(env, record->text)});
  } catch (const Napi::Error& error) {
    // No native caller to receive it: reported as an uncaught exception, as
    // one thrown by any callback of the event loop (a pending exception
    // alone the host may only warn about).
    values::ReportUncaught(env, error);
  }
}

}  // namespace

std::string logdetail::WideToUtf8(const WCHAR* text) {
  if (text == nullptr) return "(null)";
  int units = 0;
  while (text[units] != 0) ++units;
  if (units == 0) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, &result[0], size, nullptr, nullptr);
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

void Logger::Init(Napi::Env env, Napi::Value callback) {
  // Everything that can fail comes before any change: a callback the host
  // refuses leaves the destination, and its JavaScript thread, as they were.
  auto destination = std::make_shared<Destination>();
  destination->env = env;
  destination->threadId = GetCurrentThreadId();
  napi_value name = values::MakeString(env, "Logger");
  auto held = std::make_unique<std::shared_ptr<Destination>>(destination);
  napi_threadsafe_function tsfn = nullptr;
  values::Check(
      env, napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, held.get(),
                                           &FinalizeDestination, nullptr, CallLogCallback, &tsfn));
  held.release();  // the finalizer's now
  destination->tsfn = tsfn;
  // Records still arrive while the host runs, but the logger alone must not
  // keep a finished script alive.
  napi_status status = napi_unref_threadsafe_function(env, tsfn);
  if (status == napi_ok) status = napi_create_reference(env, callback, 1, &destination->callback);
  if (status != napi_ok) {
    Napi::Error error = Napi::Error::New(env);
    napi_release_threadsafe_function(tsfn, napi_tsfn_abort);
    throw error;
  }

  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<Destination> old = std::exchange(current, destination);
  // The old function delivers what was already posted to it, then the host
  // finalizes it in its own environment. Released under the lock: its
  // finalizer marks it under the same lock, so it cannot be gone between the
  // test and the call, and a release never waits.
  if (old != nullptr && !old->finalized)
    napi_release_threadsafe_function(old->tsfn, napi_tsfn_release);
}

// On the destination's JavaScript thread, when its function has been
// released and drained, or when its environment is torn down.
void Logger::FinalizeDestination(napi_env env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<Destination>> held(
      static_cast<std::shared_ptr<Destination>*>(data));
  Destination& destination = **held;
  Logger& logger = GetInstance();
  {
    std::lock_guard<std::mutex> lock(logger.mutex);
    destination.finalized = true;
    // Its environment is going: records have no destination until the next
    // initLogger.
    if (logger.current == *held) logger.current.reset();
  }
  if (destination.callback != nullptr) {
    napi_delete_reference(env, destination.callback);
    destination.callback = nullptr;
  }
}

void Logger::Write(int32_t level, const char* file, const char* function, int32_t line,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);

  std::string text;
  text.reserve(std::strlen(function) + message.size() + 16);
  text.append(function).append(":").append(std::to_string(line)).append(" ");
  text.append(message);

  // Direct only on the destination's own JavaScript thread; every other
  // thread, another environment's included, queues.
  std::shared_ptr<Destination> direct;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (current != nullptr && current->threadId == GetCurrentThreadId()) direct = current;
  }
  if (direct != nullptr)
    LogMain(*direct, file, level, text);
  else
    LogThread(file, level, text);
}

std::string Logger::Format(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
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

std::string Logger::NarrowFormat(const char* format) {
  std::string result(format);
  for (size_t at = 0; (at = result.find("%ws", at)) != std::string::npos; ++at)
    result.erase(at + 1, 1);
  return result;
}

// On destination's own thread, where its finalizer also runs: the reference
// cannot be deleted under this call.
void Logger::LogMain(const Destination& destination, const char* file, int32_t level,
                     const std::string& text) {
  napi_env env = destination.env;
  Napi::HandleScope scope(env);
  std::string tagged = "main " + text;
  Napi::Value fileValue = values::MakeString(env, file);
  Napi::Value levelValue = values::MakeNumber(env, level);
  Napi::Value textValue = values::MakeString(env, tagged);
  if (destination.callback == nullptr) return;
  napi_value callback = nullptr;
  values::Check(env, napi_get_reference_value(env, destination.callback, &callback));
  Napi::Function(env, callback)
      .Call(Napi::Env(env).Undefined(), {fileValue, levelValue, textValue});
}

void Logger::LogThread(const char* file, int32_t level, const std::string& text) {
  auto record = std::make_unique<QueuedRecord>(QueuedRecord{file, level, "thread " + text});
  // The lock is held across the post so that the handle cannot be finalized
  // between reading it and using it; the post itself never waits (the queue
  // is unbounded).
  std::lock_guard<std::mutex> lock(mutex);
  if (current == nullptr) return;  // no destination: dropped
  if (napi_call_threadsafe_function(current->tsfn, record.get(), napi_tsfn_blocking) == napi_ok)
    record.release();
}
