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

// The finalizer's data: which handle is going away, known only after creation.
struct TsfnSlot {
  napi_threadsafe_function handle = nullptr;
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
    napi_fatal_exception(env, error.Value());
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
  static Logger instance;
  return instance;
}

Logger::~Logger() = default;

void Logger::Init(Napi::Env env, Napi::Value callback) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    mainThreadId = GetCurrentThreadId();
  }

  napi_ref ref = nullptr;
  values::Check(env, napi_create_reference(env, callback, 1, &ref));

  auto slot = std::make_unique<TsfnSlot>();
  napi_threadsafe_function tsfn = nullptr;
  napi_status status = napi_create_threadsafe_function(
      env, callback, nullptr, values::MakeString(env, "Logger"), 0, 1, slot.get(),
      [](napi_env, void* data, void*) {
        std::unique_ptr<TsfnSlot> gone(static_cast<TsfnSlot*>(data));
        Logger& logger = GetInstance();
        std::lock_guard<std::mutex> lock(logger.mutex);
        if (logger.logTsfn == gone->handle) logger.logTsfn = nullptr;
      },
      nullptr, CallLogCallback, &tsfn);
  if (status != napi_ok) {
    // A value the host will not wrap must not become the direct destination
    // either: the earlier callback stays in place.
    Napi::Error error = Napi::Error::New(env);
    napi_delete_reference(env, ref);
    throw error;
  }
  slot.release()->handle = tsfn;
  // Records still arrive while the host runs, but the logger alone must not
  // keep a finished script alive.
  values::Check(env, napi_unref_threadsafe_function(env, tsfn));

  // Only the JavaScript thread touches logCallback, so it needs no lock.
  logCallback.Reset();
  logCallback = Napi::FunctionReference(env, ref);
  logCallback.SuppressDestruct();

  std::lock_guard<std::mutex> lock(mutex);
  logTsfn = tsfn;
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

  DWORD mainId;
  {
    std::lock_guard<std::mutex> lock(mutex);
    mainId = mainThreadId;
  }
  if (GetCurrentThreadId() == mainId)
    LogMain(file, level, text);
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

void Logger::LogMain(const char* file, int32_t level, const std::string& text) {
  napi_env env = logCallback.Env();
  std::string tagged = "main " + text;
  Napi::Value fileValue = values::MakeString(env, file);
  Napi::Value levelValue = values::MakeNumber(env, level);
  Napi::Value textValue = values::MakeString(env, tagged);
  Napi::EscapableHandleScope scope(env);
  Napi::Function callback = logCallback.Value();
  callback.Call(Napi::Env(env).Undefined(), {fileValue, levelValue, textValue});
}

void Logger::LogThread(const char* file, int32_t level, const std::string& text) {
  auto record = std::make_unique<QueuedRecord>(QueuedRecord{file, level, "thread " + text});
  // The lock is held across the post so that the handle cannot be finalized
  // between reading it and using it; the post itself never waits (the queue
  // is unbounded).
  std::lock_guard<std::mutex> lock(mutex);
  if (logTsfn == nullptr) return;  // no destination: dropped
  if (napi_call_threadsafe_function(logTsfn, record.get(), napi_tsfn_blocking) == napi_ok)
    record.release();
}
