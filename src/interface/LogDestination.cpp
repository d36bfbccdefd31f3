#include "LogDestination.h"

#include <memory>
#include <string>

#include "../common/Logger.h"
#include "../workers/UncaughtError.h"

namespace {

struct QueuedRecord {
  std::string file;
  int32_t level;
  std::string text;
};

// One initLogger's callback: its environment, that environment's JavaScript
// thread, a reference for direct calls and the thread-safe function for
// queued ones. The reference is deleted by the thread-safe function's
// finalizer, on that environment's own thread, once the function has
// delivered what was posted to it.
class JsLogSink final : public LogSink {
 public:
  JsLogSink(napi_env env, DWORD threadId) : env(env), threadId(threadId) {}

  napi_status Open(napi_value callback, std::unique_ptr<std::shared_ptr<JsLogSink>>& self);
  DWORD DirectThread() const override { return threadId; }
  void Deliver(const char* file, int32_t level, const std::string& text) override;
  void Post(const char* file, int32_t level, std::string text) override;
  void Replaced() override;

  napi_threadsafe_function Function() const { return tsfn; }

 private:
  static void CallLogCallback(napi_env env, napi_value callback, void*, void* data);
  static void Finalize(napi_env env, void* data, void* hint);

  const napi_env env;
  const DWORD threadId;
  napi_ref callback = nullptr;
  napi_threadsafe_function tsfn = nullptr;
};

// self is handed to the function's finalizer once the function exists.
napi_status JsLogSink::Open(napi_value function,
                            std::unique_ptr<std::shared_ptr<JsLogSink>>& self) {
  napi_value name = Napi::String::New(env, "Logger");
  napi_status status = napi_create_threadsafe_function(
      env, function, nullptr, name, 0, 1, self.get(), &Finalize, nullptr, CallLogCallback, &tsfn);
  if (status != napi_ok) return status;
  self.release();  // the finalizer's now
  // Records still arrive while the host runs, but the logger alone must not
  // keep a finished script alive.
  status = napi_unref_threadsafe_function(env, tsfn);
  if (status == napi_ok) status = napi_create_reference(env, function, 1, &callback);
  return status;
}

// On the sink's own thread, where its finalizer also runs: the reference
// cannot be deleted under this call.
void JsLogSink::Deliver(const char* file, int32_t level, const std::string& text) {
  Napi::HandleScope scope(env);
  Napi::String fileValue = Napi::String::New(env, file);
  Napi::Number levelValue = Napi::Number::New(env, level);
  Napi::String textValue = Napi::String::New(env, text);
  if (callback == nullptr) return;
  napi_value function = nullptr;
  if (napi_get_reference_value(env, callback, &function) != napi_ok) throw Napi::Error::New(env);
  Napi::Function(env, function)
      .Call(Napi::Env(env).Undefined(), {fileValue, levelValue, textValue});
}

// The Logger's lock is held: the function cannot be finalized under the post,
// and the post never waits (the queue is unbounded).
void JsLogSink::Post(const char* file, int32_t level, std::string text) {
  auto record = std::make_unique<QueuedRecord>(QueuedRecord{file, level, std::move(text)});
  if (napi_call_threadsafe_function(tsfn, record.get(), napi_tsfn_blocking) == napi_ok)
    record.release();
}

// The function delivers what was already posted to it, then the host
// finalizes it in its own environment. Under the Logger's lock, which its
// finalizer takes too, so it cannot be gone under the call; a release never
// waits.
void JsLogSink::Replaced() { napi_release_threadsafe_function(tsfn, napi_tsfn_release); }

void JsLogSink::CallLogCallback(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<QueuedRecord> record(static_cast<QueuedRecord*>(data));
  if (env == nullptr || callback == nullptr) return;  // queue drained at teardown
  try {
    Napi::Function(env, callback)
        .Call({Napi::String::New(env, record->file), Napi::Number::New(env, record->level),
               Napi::String::New(env, record->text)});
  } catch (const Napi::Error& error) {
    // No native caller to receive it: reported as an uncaught exception, as
    // one thrown by any callback of the event loop (a pending exception
    // alone the host may only warn about).
    ReportUncaught(env, error);
  }
}

// On the sink's own thread, when its function has been released and drained,
// or when its environment is torn down.
void JsLogSink::Finalize(napi_env env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<JsLogSink>> held(static_cast<std::shared_ptr<JsLogSink>*>(data));
  JsLogSink& sink = **held;
  // Its environment is going: records have no destination until the next
  // initLogger.
  Logger::GetInstance().RemoveSink(&sink);
  if (sink.callback != nullptr) {
    napi_delete_reference(env, sink.callback);
    sink.callback = nullptr;
  }
}

}  // namespace

void InitLogDestination(Napi::Env env, Napi::Value callback) {
  // Everything that can fail comes before any change: a callback the host
  // refuses leaves the destination, and its JavaScript thread, as they were.
  auto sink = std::make_shared<JsLogSink>(env, GetCurrentThreadId());
  auto self = std::make_unique<std::shared_ptr<JsLogSink>>(sink);
  if (sink->Open(callback, self) != napi_ok) {
    Napi::Error error = Napi::Error::New(env);
    if (self == nullptr) napi_release_threadsafe_function(sink->Function(), napi_tsfn_abort);
    throw error;
  }
  Logger::GetInstance().SetSink(std::move(sink));
}
