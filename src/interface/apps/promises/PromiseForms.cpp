#include "PromiseForms.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../../common/Disk.h"
#include "../../../common/Logger.h"
#include "../../../common/Threads.h"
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

// A pool thread's answers are freed on the calling thread. The host's C
// library keeps a heap a thread, which holds them resident after the thread
// ends unless its HeapCompact gives them back (the benchmark's growth after
// every form: +0.2 MiB with it, +3.1 to +4.3 without). Windows has the one
// process heap, and compacting it there only walks it (under Wine the same
// growth, in six runs each: +1.8 to +2.2 MiB with it, +1.1 to +2.1 without).
bool MakePoolThread(std::function<void()> body) {
#ifdef _WIN32
  return StartDetachedThread(std::move(body));
#else
  return StartDetachedThread([body = std::move(body)] {
    body();
    HeapCompact(GetProcessHeap(), 0);
  });
#endif
}

// Queries take turns on two threads, one of which waits a little for the
// next query: enough for calls made one after another, while a thread that
// waits longer costs more than it saves (under Wine a live thread holds
// about a megabyte, and making one takes 1 to 2 ms). Starts
// have two of their own, so that a start waiting minutes for its elevation
// prompt holds up no query and not the next start; more would only compete
// with the queries for the registry. Never destroyed: a call may still run
// as the process exits.
CallPool& Queries() {
  static CallPool* const pool =
      new CallPool(promises::PoolShape{2, 1, std::chrono::milliseconds(50)}, &MakePoolThread);
  return *pool;
}
CallPool& Starts() {
  static CallPool* const pool =
      new CallPool(promises::PoolShape{2, 0, std::chrono::milliseconds(0)}, &MakePoolThread);
  return *pool;
}

using Clock = std::chrono::steady_clock;

// Answers settled in one go at most for this long, and rows of one answer
// filled in one go at most this many: the rest wait for the loop's next
// turn, so that timers and I/O are not held up behind a burst or behind a
// whole inventory.
constexpr std::chrono::milliseconds kDrainSlice{4};
constexpr size_t kTurnRows = 1000;
// Answers settled in one go at most: each brings the client's reactions to
// it, which run after the drain, on the same turn (a burst of a thousand
// answers that came together held the loop for 8-12 ms on the host).
constexpr size_t kTurnAnswers = 64;

class PromiseCall : public promises::Call {
 public:
  napi_deferred deferred = nullptr;
  // On the calling environment's thread: the answer as JavaScript, or null
  // while it is built in parts and the rest is to come (by a later call;
  // each makes some progress, and stops soon after until).
  virtual napi_value Build(Napi::Env env, Clock::time_point until) = 0;
  // On the calling environment's thread: lets go of an answer begun.
  virtual void Drop(napi_env) {}
};

template <typename Result>
class NativeCall final : public PromiseCall {
 public:
  using Work = std::function<Result()>;
  using Answer = std::function<Napi::Value(Napi::Env, Result&)>;
  NativeCall(Work work, Answer answer) : work(std::move(work)), answer(std::move(answer)) {}
  void Run() override { result = work(); }
  void Adopt(Call& ran) override { result = static_cast<NativeCall&>(ran).result; }
  napi_value Build(Napi::Env env, Clock::time_point) override { return answer(env, result); }

 private:
  Work work;
  Answer answer;
  Result result{};
};

// An answer of many rows (a whole inventory): made empty, then filled a
// range of rows at a time by the synchronous form's own functions, so that
// one answer takes no more of the loop's turn than a slice; it is kept by a
// reference between turns.
template <typename Row>
class RowsCall final : public PromiseCall {
 public:
  using Rows = std::vector<Row>;
  using Work = std::function<Rows()>;
  using Make = std::function<Napi::Object(Napi::Env, const Rows&)>;
  using Fill = std::function<void(Napi::Object, const Rows&, size_t from, size_t to)>;
  RowsCall(Work work, Make make, Fill fill)
      : work(std::move(work)), make(std::move(make)), fill(std::move(fill)) {}
  void Run() override { rows = std::make_shared<const Rows>(work()); }
  // The rows themselves are shared: each answer is made of them apart.
  void Adopt(Call& ran) override { rows = static_cast<RowsCall&>(ran).rows; }

  napi_value Build(Napi::Env env, Clock::time_point until) override {
    // Rows between looks at the clock: a row takes microseconds.
    constexpr size_t kRowsAtOnce = 40;
    const size_t last = std::min(rows->size(), next + kTurnRows);
    Napi::Object answer;
    if (begun == nullptr) {
      answer = make(env, *rows);
    } else {
      napi_value value = nullptr;
      if (napi_get_reference_value(env, begun, &value) != napi_ok) throw Napi::Error::New(env);
      answer = Napi::Object(env, value);
    }
    do {
      const size_t to = std::min(last, next + kRowsAtOnce);
      fill(answer, *rows, next, to);
      next = to;
    } while (next < last && Clock::now() < until);
    if (next < rows->size()) {
      if (begun == nullptr && napi_create_reference(env, answer, 1, &begun) != napi_ok)
        throw Napi::Error::New(env);
      return nullptr;
    }
    Drop(env);
    rows.reset();
    return answer;
  }

  void Drop(napi_env env) override {
    if (begun != nullptr) napi_delete_reference(env, begun);
    begun = nullptr;
  }

 private:
  Work work;
  Make make;
  Fill fill;
  std::shared_ptr<const Rows> rows;
  size_t next = 0;  // the first row not yet in the answer
  napi_ref begun = nullptr;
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
  // The answer being built in parts; the next answers wait for it, so that
  // promises settle in the order their calls finished.
  std::shared_ptr<PromiseCall> building;
  bool referenced = false;
  napi_ref setImmediate = nullptr;  // the host's, and the drain it is given
  napi_ref drainLater = nullptr;
};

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

// False while the answer is not whole yet.
bool Settle(Napi::Env env, PromiseCall& call, Clock::time_point until) {
  Napi::HandleScope scope(env);
  napi_value answer = nullptr;
  try {
    answer = call.Build(env, until);
  } catch (const Napi::Error& error) {
    call.Drop(env);
    napi_reject_deferred(env, call.deferred, error.Value());
    return true;
  }
  if (answer == nullptr) return false;
  napi_resolve_deferred(env, call.deferred, answer);
  return true;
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
  const Clock::time_point until = Clock::now() + kDrainSlice;
  size_t settled = 0;
  for (;;) {
    std::shared_ptr<PromiseCall> call = std::move(calls.building);
    if (call == nullptr) call = std::static_pointer_cast<PromiseCall>(calls.caller->Take());
    if (call == nullptr) break;
    // The caller asks for no wake until a Take finds nothing: the rest are
    // this drain's to finish.
    if (!Settle(Napi::Env(calls.env), *call, until)) {
      calls.building = std::move(call);
      if (DrainLater(calls)) break;
      continue;  // no later turn to be had: built on now
    }
    --calls.pending;
    if ((++settled >= kTurnAnswers || Clock::now() >= until) && DrainLater(calls)) break;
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
  if (calls.building != nullptr) calls.building->Drop(calls.env);
  calls.building = nullptr;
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

// One argument added to a share key: its length before it, so that no two
// lists of arguments give one key.
void AddShareArgument(std::string& key, std::string_view argument) {
  key += '/';
  key += std::to_string(argument.size());
  key += ':';
  key += argument;
}

// The share key of form with these arguments.
std::string ShareKey(const char* form, std::initializer_list<std::string_view> arguments = {}) {
  std::string key = form;
  for (std::string_view argument : arguments) AddShareArgument(key, argument);
  return key;
}

// Queues call in pool for this environment; its promise. Queries are
// shared by form and arguments (Call::shareKey); starts never.
Napi::Value Queue(Napi::Env env, CallPool& pool, std::shared_ptr<PromiseCall> call,
                  const char* name, std::string shareKey = {}, std::string batchKey = {}) {
  call->shareKey = std::move(shareKey);
  call->batchKey = std::move(batchKey);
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

// A list answer, filled by fill(list, rows, from, to).
template <typename Row, typename Filler>
Napi::Value QueueList(const Napi::CallbackInfo& info, const char* name,
                      typename RowsCall<Row>::Work work, Filler fill, std::string shareKey) {
  return Queue(info.Env(), Queries(),
               std::make_shared<RowsCall<Row>>(
                   std::move(work),
                   [](Napi::Env env, const std::vector<Row>& rows) {
                     return Napi::Array::New(env, rows.size());
                   },
                   [fill](Napi::Object list, const std::vector<Row>& rows, size_t from, size_t to) {
                     fill(list.As<Napi::Array>(), rows, from, to);
                   }),
               name, std::move(shareKey));
}

template <typename Result>
Napi::Value QueueNative(const Napi::CallbackInfo& info, CallPool& pool, const char* name,
                        typename NativeCall<Result>::Work work,
                        typename NativeCall<Result>::Answer build, std::string shareKey = {},
                        std::string batchKey = {}) {
  return Queue(info.Env(), pool,
               std::make_shared<NativeCall<Result>>(std::move(work), std::move(build)), name,
               std::move(shareKey), std::move(batchKey));
}

// Lookups of installed applications queued together run one after another,
// all reading one index of the Uninstall locations: a page that asks for the
// versions of forty applications at once reads the registry once, not forty
// times, and each still looks up its own names, with its own records.
constexpr const char* kLookups = "lookups";
std::shared_ptr<UninstallIndex> BatchIndex() {
  promises::Batch* batch = promises::CurrentBatch();
  if (batch == nullptr) return nullptr;
  if (batch->context == nullptr) batch->context = NewUninstallIndex();
  return std::static_pointer_cast<UninstallIndex>(batch->context);
}

// Argument i as the synchronous forms read it: a string without coercion.
std::string ReadString(const Napi::CallbackInfo& info, size_t i) {
  return info[i].As<Napi::String>().Utf8Value();
}

Napi::Value StringValue(Napi::Env env, std::string& text) { return Napi::String::New(env, text); }

Napi::Value GetAllAppListCall(const Napi::CallbackInfo& info) {
  return QueueList<AppListEntry>(info, "getAllAppList", &ListInstalledApps, &FillAppList,
                                 ShareKey("getAllAppList"));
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
  // The records depend on the names and hints as looked up, in order.
  std::string shareKey = ShareKey("getMultiAppInfo");
  for (const QueryEntry& entry : read->entries) {
    AddShareArgument(shareKey, entry.name);
    AddShareArgument(shareKey, entry.hint);
  }
  auto lookUp = [read] {
    MultiAppLookup lookup(read->entries.size(), BatchIndex());
    std::vector<AppRecord> records;
    records.reserve(read->entries.size());
    for (const QueryEntry& entry : read->entries)
      records.push_back(lookup.Find(entry.name, entry.hint).record);
    return records;
  };
  return Queue(
      info.Env(), Queries(),
      std::make_shared<RowsCall<AppRecord>>(
          std::move(lookUp),
          [](Napi::Env env, const std::vector<AppRecord>&) { return Napi::Object::New(env); },
          [read](Napi::Object result, const std::vector<AppRecord>& records, size_t from,
                 size_t to) {
            for (size_t i = from; i < to; ++i)
              SetMultiAppInfo(result, Napi::String::New(result.Env(), read->keys[i]), records[i]);
          }),
      "getMultiAppInfo", std::move(shareKey), kLookups);
}

Napi::Value GetAppVersionCall(const Napi::CallbackInfo& info) {
  std::string name = ReadString(info, 0);
  std::string regPath = ReadString(info, 1);
  return QueueNative<std::string>(
      info, Queries(), "getAppVersion",
      [name, regPath] { return GetAppVersion(name, regPath, BatchIndex()); }, &StringValue,
      ShareKey("getAppVersion", {name, regPath}), kLookups);
}

Napi::Value GetAppsFolderInfoCall(const Napi::CallbackInfo& info) {
  return QueueList<AppsFolderEntry>(info, "getAppsFolderInfo", &ListAppsFolder, &FillAppsFolder,
                                    ShareKey("getAppsFolderInfo"));
}

Napi::Value GetDeviceIdCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::string>(info, Queries(), "getDeviceId", &GetDeviceId, &StringValue,
                                  ShareKey("getDeviceId"));
}

Napi::Value GetProductNameCall(const Napi::CallbackInfo& info) {
  return QueueNative<std::string>(info, Queries(), "getProductName", &GetProductName, &StringValue,
                                  ShareKey("getProductName"));
}

Napi::Value GetDiskCapacityCall(const Napi::CallbackInfo& info) {
  std::string path = ReadString(info, 0);
  return QueueNative<int32_t>(
      info, Queries(), "getDiskCapacity", [path] { return GetDiskCapacity(path); },
      [](Napi::Env env, int32_t& megabytes) { return Napi::Number::New(env, megabytes); },
      ShareKey("getDiskCapacity", {path}));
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
  return QueueList<apps::AppEntry>(
      info, "listApps", [includeHidden] { return apps::ListAppEntries(includeHidden); },
      [](Napi::Array list, const std::vector<apps::AppEntry>& entries, size_t from, size_t to) {
        AppEntryBuilder(list.Env()).Fill(list, entries, from, to);
      },
      ShareKey("listApps", {includeHidden ? "hidden too" : "shown"}));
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
  counts.Set("readers", Napi::Number::New(env, static_cast<double>(HelperThreads())));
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
