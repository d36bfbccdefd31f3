#include "PromiseForms.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../../common/Disk.h"
#include "../../../common/Logger.h"
#include "../../../platform/win32.h"
#include "../../../workers/AppListing.h"
#include "../../../workers/AppLookup.h"
#include "../../../workers/AppsFolderList.h"
#include "../../../workers/MachineIdentity.h"
#include "../../../workers/StartApp.h"
#include "../../../workers/UncaughtError.h"
#include "../../../workers/apps/promises/Caller.h"
#include "../../LogBridge.h"
#include "../../inventory_results.h"
#include "../entries/AppEntryValue.h"

namespace {

using promises::Caller;
using promises::CallPool;

// An environment's teardown waits this long, all its calls together, for the
// calls already running; then they are left to end on their own.
constexpr std::chrono::milliseconds kTeardownGrace{1000};

// A pool thread's answers are freed on the calling thread: as it ends, what
// its heap keeps free goes back (the host's C library keeps a heap a thread).
bool MakePoolThread(std::function<void()> body) {
  return promises::MakeDetachedThread([body = std::move(body)] {
    body();
    HeapCompact(GetProcessHeap(), 0);
  });
}

// Queries take turns on two threads, one of which waits a second for the
// next query. Starts have two of their own, so that a start waiting minutes
// for its elevation prompt holds up no query and not the next start; more
// would only compete with the queries for the registry. Never destroyed: a
// call may still run as the process exits.
CallPool& Queries() {
  static CallPool* const pool =
      new CallPool(promises::PoolShape{2, 1, std::chrono::milliseconds(1000)}, &MakePoolThread);
  return *pool;
}
CallPool& Starts() {
  static CallPool* const pool =
      new CallPool(promises::PoolShape{2, 0, std::chrono::milliseconds(0)}, &MakePoolThread);
  return *pool;
}

class PromiseCall : public promises::Call {
 public:
  napi_deferred deferred = nullptr;
  // On the calling environment's thread: the answer as JavaScript.
  virtual Napi::Value Answer(Napi::Env env) = 0;
};

template <typename Result>
class NativeCall final : public PromiseCall {
 public:
  using Work = std::function<Result()>;
  using Build = std::function<Napi::Value(Napi::Env, Result&)>;
  NativeCall(Work work, Build build) : work(std::move(work)), build(std::move(build)) {}
  void Run() override { result = work(); }
  Napi::Value Answer(Napi::Env env) override { return build(env, result); }

 private:
  Work work;
  Build build;
  Result result{};
};

// One environment's promises: its Caller, and the thread-safe function that
// brings its answers to its thread. Referenced while a call is pending, so
// that a pending promise keeps the process alive as pending I/O would.
struct EnvCalls {
  napi_env env = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  std::shared_ptr<Caller> caller;
  // On the environment's thread only:
  size_t pending = 0;
  bool referenced = false;
  napi_ref setImmediate = nullptr;  // the host's, and the drain it is given
  napi_ref drainLater = nullptr;
};

// Answers settled in one go at most for this long: the rest wait for the
// loop's next turn, so that timers and I/O are not held up behind a burst.
constexpr std::chrono::milliseconds kDrainSlice{4};

// The environments not torn down. Never destroyed, as the pools: nothing of
// the module runs at the process's exit.
struct Envs {
  std::mutex mutex;
  std::map<napi_env, EnvCalls*> byEnv;
};
Envs& TheEnvs() {
  static Envs* const envs = new Envs();
  return *envs;
}

void UpdateReference(EnvCalls& calls) {
  const bool wanted = calls.pending > 0;
  if (wanted == calls.referenced) return;
  napi_status status = wanted ? napi_ref_threadsafe_function(calls.env, calls.tsfn)
                              : napi_unref_threadsafe_function(calls.env, calls.tsfn);
  if (status == napi_ok) calls.referenced = wanted;
}

void Settle(Napi::Env env, PromiseCall& call) {
  Napi::HandleScope scope(env);
  napi_value answer = nullptr;
  try {
    answer = call.Answer(env);
  } catch (const Napi::Error& error) {
    napi_reject_deferred(env, call.deferred, error.Value());
    return;
  }
  napi_resolve_deferred(env, call.deferred, answer);
}

// The rest of a drain on the loop's next turn (setImmediate); false when the
// host cannot take it, and the drain goes on now.
bool DrainLater(EnvCalls& calls) {
  napi_value setImmediate = nullptr;
  napi_value drain = nullptr;
  napi_value global = nullptr;
  napi_value ignored = nullptr;
  return calls.setImmediate != nullptr &&
         napi_get_reference_value(calls.env, calls.setImmediate, &setImmediate) == napi_ok &&
         napi_get_reference_value(calls.env, calls.drainLater, &drain) == napi_ok &&
         napi_get_global(calls.env, &global) == napi_ok &&
         napi_call_function(calls.env, global, setImmediate, 1, &drain, &ignored) == napi_ok;
}

// On the environment's thread: the answers that have come, for one slice.
void DrainAnswers(EnvCalls& calls) {
  const auto start = std::chrono::steady_clock::now();
  while (std::shared_ptr<promises::Call> call = calls.caller->Take()) {
    --calls.pending;
    Settle(Napi::Env(calls.env), static_cast<PromiseCall&>(*call));
    // The caller asks for no wake until a Take finds nothing: the rest are
    // this drain's to finish.
    if (std::chrono::steady_clock::now() - start >= kDrainSlice && DrainLater(calls)) break;
  }
  UpdateReference(calls);
}

void Drain(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;  // the queue drained at teardown
  DrainAnswers(*static_cast<EnvCalls*>(context));
}

Napi::Value DrainLaterEntry(const Napi::CallbackInfo& info) {
  DrainAnswers(*static_cast<EnvCalls*>(info.Data()));
  return info.Env().Undefined();
}

// The environment is going: no answer is delivered to it any more; its
// calls queued are dropped, those running get one short bound together.
void Teardown(void* data) {
  auto& calls = *static_cast<EnvCalls*>(data);
  {
    Envs& envs = TheEnvs();
    std::lock_guard<std::mutex> lock(envs.mutex);
    envs.byEnv.erase(calls.env);
  }
  calls.caller->Close(kTeardownGrace);
}

void Finalize(napi_env env, void* data, void*) {
  auto* calls = static_cast<EnvCalls*>(data);
  if (calls->setImmediate != nullptr) napi_delete_reference(env, calls->setImmediate);
  if (calls->drainLater != nullptr) napi_delete_reference(env, calls->drainLater);
  delete calls;
}

EnvCalls& CallsOf(napi_env env) {
  Envs& envs = TheEnvs();
  {
    std::lock_guard<std::mutex> lock(envs.mutex);
    auto found = envs.byEnv.find(env);
    if (found != envs.byEnv.end()) return *found->second;
  }
  auto calls = std::make_unique<EnvCalls>();
  calls->env = env;
  napi_value name = Napi::String::New(env, "hello-addon promises");
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, calls.get(), &Finalize,
                                      calls.get(), &Drain, &calls->tsfn) != napi_ok)
    throw Napi::Error::New(env);
  EnvCalls* held = calls.release();  // the finalizer's now
  try {
    // The host's setImmediate, for drains longer than a slice; without it
    // every drain runs whole.
    Napi::Value setImmediate = Napi::Env(env).Global().Get("setImmediate");
    if (setImmediate.IsFunction()) {
      Napi::Function drain = Napi::Function::New(env, DrainLaterEntry, "drainLater", held);
      napi_create_reference(env, setImmediate, 1, &held->setImmediate);
      napi_create_reference(env, drain, 1, &held->drainLater);
    }
  } catch (const Napi::Error&) {
  }
  // Nothing pending yet: nothing to keep the process alive for.
  napi_unref_threadsafe_function(env, held->tsfn);
  const napi_threadsafe_function tsfn = held->tsfn;
  // The queue has no limit: the call never waits.
  held->caller = std::make_shared<Caller>(
      [tsfn] { napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_nonblocking); });
  // Added after the function, so that it runs before the host's own
  // teardown of the function.
  if (napi_add_env_cleanup_hook(env, &Teardown, held) != napi_ok) {
    held->caller->Close(std::chrono::milliseconds(0));
    napi_release_threadsafe_function(tsfn, napi_tsfn_abort);
    throw Napi::Error::New(env);
  }
  std::lock_guard<std::mutex> lock(envs.mutex);
  envs.byEnv[env] = held;
  return *held;
}

// Queues call in pool for this environment; its promise.
Napi::Value Queue(Napi::Env env, CallPool& pool, std::shared_ptr<PromiseCall> call,
                  const char* name) {
  EnvCalls& calls = CallsOf(env);
  napi_value promise = nullptr;
  if (napi_create_promise(env, &call->deferred, &promise) != napi_ok) throw Napi::Error::New(env);
  if (!calls.caller->Submit(pool, call)) {
    // No thread could be made (a thread or memory limit), and none is left
    // to take the call: it never runs; the next call tries again.
    Napi::Error error =
        Napi::Error::New(env, std::string("hello-addon: cannot start a thread for ") + name);
    error.Set("code", Napi::String::New(env, "ERR_HELLO_NO_THREAD"));
    napi_reject_deferred(env, call->deferred, error.Value());
    return Napi::Value(env, promise);
  }
  ++calls.pending;
  UpdateReference(calls);
  return Napi::Value(env, promise);
}

template <typename Result>
Napi::Value QueueNative(const Napi::CallbackInfo& info, CallPool& pool, const char* name,
                        typename NativeCall<Result>::Work work,
                        typename NativeCall<Result>::Build build) {
  return Queue(info.Env(), pool,
               std::make_shared<NativeCall<Result>>(std::move(work), std::move(build)), name);
}

// Argument i as the synchronous forms read it: a string without coercion.
std::string ReadString(const Napi::CallbackInfo& info, size_t i) {
  return info[i].As<Napi::String>().Utf8Value();
}

Napi::Value StringValue(Napi::Env env, std::string& text) { return Napi::String::New(env, text); }

Napi::Value GetAllAppListCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::vector<AppListEntry>>(info, Queries(), "getAllAppList",
                                                &ListInstalledApps, &AppListValue);
}

// The query is read whole before anything is queued: a name or hint that is
// not a string rejects at once, and nothing is looked up.
struct MultiAppQuery {
  std::vector<std::u16string> keys;
  std::vector<QueryEntry> entries;
};

Napi::Value GetMultiAppInfoCall(const Napi::CallbackInfo& info) {
  Napi::Object query = info[0].ToObject();
  Napi::Array names = query.GetPropertyNames();
  auto read = std::make_shared<MultiAppQuery>();
  const uint32_t count = names.Length();
  for (uint32_t i = 0; i < count; ++i) {
    const Napi::Value key = names.Get(i);
    read->entries.push_back(ReadQueryEntry(query, key));
    read->keys.push_back(key.As<Napi::String>().Utf16Value());
  }
  return QueueNative<std::vector<AppRecord>>(
      info, Queries(), "getMultiAppInfo",
      [read] {
        MultiAppLookup lookup(read->entries.size());
        std::vector<AppRecord> records;
        records.reserve(read->entries.size());
        for (const QueryEntry& entry : read->entries)
          records.push_back(lookup.Find(entry.name, entry.hint).record);
        return records;
      },
      [read](Napi::Env env, std::vector<AppRecord>& records) {
        std::vector<Napi::Value> keys;
        keys.reserve(read->keys.size());
        for (const std::u16string& key : read->keys) keys.push_back(Napi::String::New(env, key));
        return MultiAppInfoValue(env, keys, std::move(records));
      });
}

Napi::Value GetAppVersionCall(const Napi::CallbackInfo& info) {
  std::string name = ReadString(info, 0);
  std::string regPath = ReadString(info, 1);
  return QueueNative<std::string>(
      info, Queries(), "getAppVersion", [name, regPath] { return GetAppVersion(name, regPath); },
      &StringValue);
}

Napi::Value GetAppsFolderInfoCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::vector<AppsFolderEntry>>(info, Queries(), "getAppsFolderInfo",
                                                   &ListAppsFolder, &AppsFolderValue);
}

Napi::Value GetDeviceIdCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::string>(info, Queries(), "getDeviceId", &GetDeviceId, &StringValue);
}

Napi::Value GetProductNameCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::string>(info, Queries(), "getProductName", &GetProductName, &StringValue);
}

Napi::Value GetDiskCapacityCall(const Napi::CallbackInfo& info) {
  std::string path = ReadString(info, 0);
  return QueueNative<int32_t>(
      info, Queries(), "getDiskCapacity", [path] { return GetDiskCapacity(path); },
      [](Napi::Env env, int32_t& megabytes) { return Napi::Number::New(env, megabytes); });
}

Napi::Value StartAppCall(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() == 0 || !info[0].IsString()) {
    // As the synchronous form: no string, no start.
    Napi::Promise::Deferred done = Napi::Promise::Deferred::New(env);
    done.Resolve(env.Null());
    return done.Promise();
  }
  std::string name = ReadString(info, 0);
  return QueueNative<bool>(
      info, Starts(), "startApp", [name] { return StartApp(name); },
      [](Napi::Env env, bool& started) { return Napi::Boolean::New(env, started); });
}

Napi::Value ListAppsCall(const Napi::CallbackInfo& info) {
  const bool includeHidden = info[0].ToBoolean().Value();
  return QueueNative<std::vector<apps::AppEntry>>(
      info, Queries(), "listApps", [includeHidden] { return apps::ListAppEntries(includeHidden); },
      [](Napi::Env env, std::vector<apps::AppEntry>& entries) {
        return AppEntryBuilder(env).List(entries);
      });
}

Napi::Value AttachLogBridgeEntry(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), AttachLogBridge(info.Env(), info[0]));
}

Napi::Value PromiseThreadsEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const CallPool::Threads queries = Queries().Count();
  const CallPool::Threads starts = Starts().Count();
  Napi::Object counts = Napi::Object::New(env);
  counts.Set("queries", Napi::Number::New(env, static_cast<double>(queries.alive)));
  counts.Set("starts", Napi::Number::New(env, static_cast<double>(starts.alive)));
  counts.Set("mostQueries", Napi::Number::New(env, static_cast<double>(queries.most)));
  counts.Set("mostStarts", Napi::Number::New(env, static_cast<double>(starts.most)));
  return counts;
}

struct Form {
  const char* name;
  Napi::Value (*entry)(const Napi::CallbackInfo&);
};

const Form kForms[] = {
    {"getAllAppList", GetAllAppListCall},
    {"getMultiAppInfo", GetMultiAppInfoCall},
    {"getAppVersion", GetAppVersionCall},
    {"getAppsFolderInfo", GetAppsFolderInfoCall},
    {"getDeviceId", GetDeviceIdCall},
    {"getProductName", GetProductNameCall},
    {"getDiskCapacity", GetDiskCapacityCall},
    {"startApp", StartAppCall},
    {"listApps", ListAppsCall},
};

}  // namespace

void AddPromiseForms(Napi::Env env, Napi::Object exports) {
  Napi::Object forms = Napi::Object::New(env);
  for (const Form& form : kForms)
    forms.Set(form.name, Napi::Function::New(env, form.entry, form.name));
  exports.Set("promiseForms", forms);
  exports.Set("attachLogBridge", Napi::Function::New(env, AttachLogBridgeEntry, "attachLogBridge"));
  exports.Set("promiseThreads", Napi::Function::New(env, PromiseThreadsEntry, "promiseThreads"));
}
