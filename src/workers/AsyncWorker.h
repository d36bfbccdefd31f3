// The pattern both request workers share: a request queue, a thread per
// request, and a thread-safe function per request through which that
// request's outcome reaches the callback passed with it.
//
// A request's life: SetCallback makes its thread-safe function and returns
// the request, which the call hands to AddPath and to the start call as a
// value (a log callback may make another request in between); the thread
// takes it from the queue, runs the flow, hands the record to its
// thread-safe function and releases it. The host then delivers the outcome on
// the JavaScript thread and finalizes the function, whose finalizer joins
// that thread.
//
// One process may hold several Node.js environments. A request and its
// outcome belong to the environment that made it: its callback is called
// there and nowhere else. When an environment is torn down, its cleanup hook
// abandons that environment's requests still in flight (an uninstall's
// registry watch ends at once) and waits for all of them together, within one
// short bound; a thread still waiting for an installer is left to end on its
// own and delivers nothing. Other environments' requests are untouched.
#pragma once

#include <napi.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../common/Logger.h"
#include "../common/Values.h"
#include "RegistrySyncWorker.h"

// Kind gives the names and the request size of one worker class:
// kLogFile, kResourceName, kFields and kFullResult (rows 4 to 6 of the
// result object on "Success"). Derived runs the flow: RunFlow(job, request).
template <typename Derived, typename Kind>
class AsyncWorker {
 public:
  static constexpr const char* kLogFile = Kind::kLogFile;
  using Request = std::array<std::string, Kind::kFields>;

  // One request, from its SetCallback to its finalizer.
  struct Job {
    enum class Phase { Waiting, Running, Delivering, Done };

    uint64_t ticket = 0;
    napi_env env = nullptr;  // the environment that made it
    napi_threadsafe_function tsfn = nullptr;
    std::thread thread;  // only its environment's JavaScript thread touches it
    // Guarded by the worker's lock:
    Phase phase = Phase::Waiting;
    bool abandoned = false;  // its thread-safe function is gone: deliver nothing
    // Ends a registry watch of the flow when the request is abandoned.
    WatchStop stop;
  };
  using JobRef = std::shared_ptr<Job>;

  // The worker of this kind, made on first use and never destroyed: a request
  // thread may still be running (waiting for an installer) while the process
  // exits, and must not find its worker freed under it.
  static Derived& Instance() {
    static Derived* const instance = new Derived();
    return *instance;
  }

  // Wraps callback in a new thread-safe function in env: the request of this
  // call, handed on to AddPath and the start call. Throws Napi::Error when the
  // host refuses, and nothing has changed then.
  JobRef SetCallback(Napi::Env env, Napi::Value callback) {
    auto job = std::make_shared<Job>();
    job->env = env;
    napi_value name = values::MakeString(env, Kind::kResourceName);
    auto finalizeData = std::make_unique<FinalizeData>(FinalizeData{this, job});
    napi_status status =
        napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, finalizeData.get(),
                                        &FinalizeCallbackEntry, this, &CallJs, &job->tsfn);
    if (status != napi_ok) throw Napi::Error::New(env);
    finalizeData.release();
    try {
      WatchEnvironment(env);
    } catch (...) {
      napi_release_threadsafe_function(job->tsfn, napi_tsfn_abort);
      throw;
    }
    std::lock_guard<std::mutex> hold(lock);
    job->ticket = ++lastTicket;
    live.push_back(job);
    return job;
  }

  // Undoes a request after a later step of its call threw (a log callback
  // that throws): nothing of it may stay behind to hold the host.
  void Drop(const JobRef& job) {
    {
      std::lock_guard<std::mutex> hold(lock);
      TakeRequest(job->ticket, nullptr);
      job->abandoned = true;
    }
    napi_release_threadsafe_function(job->tsfn, napi_tsfn_abort);
  }

  virtual ~AsyncWorker() = default;

 protected:
  AsyncWorker() = default;

  void QueueRequest(const JobRef& job, Request request) {
    std::lock_guard<std::mutex> hold(lock);
    requestQueue.emplace_back(job->ticket, std::move(request));
  }

  // Gives the request its thread. Throws Napi::Error when no thread can be
  // started; the caller then drops the request.
  void StartThread(Napi::Env env, const JobRef& job) {
    try {
      job->thread = std::thread([this, job] { ProcessNextRequest(job); });
    } catch (const std::system_error&) {
      throw Napi::Error::New(env, "cannot start a worker thread");
    }
  }

  // Sets the record's outcome and queues it for the request's delivery.
  void PushResult(Job& job, AppRecord& record, const std::string& result, const std::string& errMsg,
                  const std::string& displayName) {
    record["Result"] = result;
    record["ErrMsg"] = errMsg;
    record["DisplayName"] = displayName;
    std::lock_guard<std::mutex> hold(lock);
    resultQueue.emplace_back(job.ticket, record);
  }

 private:
  struct FinalizeData {
    AsyncWorker* worker;
    std::shared_ptr<Job> job;
  };
  struct Delivery {
    uint64_t ticket;
  };
  struct EnvHook {
    AsyncWorker* worker;
    napi_env env;
  };

  // The body of each request's thread.
  void ProcessNextRequest(const std::shared_ptr<Job>& job) {
    HELLO_LOG(LogLevel::Info, "operator ()", "enter worker thread");
    Request request;
    bool taken = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!job->abandoned) taken = TakeRequest(job->ticket, &request);
      if (taken) job->phase = Job::Phase::Running;
    }
    if (taken) static_cast<Derived*>(this)->RunFlow(*job, request);

    bool deliver;
    {
      std::lock_guard<std::mutex> hold(lock);
      deliver = !job->abandoned;
      job->phase = deliver ? Job::Phase::Delivering : Job::Phase::Done;
      if (!deliver) TakeResult(job->ticket, nullptr);
    }
    if (deliver) {
      // The queue is unbounded: a blocking call never waits.
      auto call = std::make_unique<Delivery>(Delivery{job->ticket});
      if (napi_call_threadsafe_function(job->tsfn, call.get(), napi_tsfn_blocking) == napi_ok) {
        call.release();
      } else {
        // The host is shutting the function down: nobody is left to tell.
        std::lock_guard<std::mutex> hold(lock);
        TakeResult(job->ticket, nullptr);
      }
      // Once the host has delivered the outcome it finalizes the function,
      // and with nothing else pending the host may exit.
      napi_release_threadsafe_function(job->tsfn, napi_tsfn_release);
      std::lock_guard<std::mutex> hold(lock);
      job->phase = Job::Phase::Done;
    }
    phaseChanged.notify_all();
  }

  static void CallJs(napi_env env, napi_value callback, void* context, void* data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    // At teardown the host drains the queue without an environment.
    if (env == nullptr || callback == nullptr || delivery == nullptr) return;
    static_cast<AsyncWorker*>(context)->DeliverResult(env, callback, delivery->ticket);
  }

  // On the JavaScript thread: the request's own record to its own callback.
  void DeliverResult(napi_env env, napi_value callback, uint64_t ticket) {
    AppRecord record;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!TakeResult(ticket, &record)) return;
    }
    try {
      Napi::Object object = values::MakeObject(env);
      values::SetString(env, object, "Result", RecordValue(record, "Result"));
      values::SetString(env, object, "ErrMsg", RecordValue(record, "ErrMsg"));
      values::SetString(env, object, "DisplayName", RecordValue(record, "DisplayName"));
      if (Kind::kFullResult && RecordValue(record, "Result") == "Success") {
        values::SetString(env, object, "DisplayVersion", RecordValue(record, "DisplayVersion"));
        values::SetString(env, object, "AppExecutePath", RecordValue(record, "DisplayIcon"));
        values::SetString(env, object, "AppUninstallPath", RecordValue(record, "UninstallString"));
      }
      // A log callback that throws must not cost the request its outcome.
      Napi::Error logFailure;
      try {
        HELLO_LOG(LogLevel::Info, "operator ()", "Call js_callback");
      } catch (const Napi::Error& error) {
        logFailure = error;
      }
      Napi::Env napiEnv(env);
      Napi::Function(env, callback).Call(napiEnv.Undefined(), {napiEnv.Null(), object});
      if (!logFailure.IsEmpty()) throw logFailure;
    } catch (const Napi::Error& error) {
      // As an exception thrown from a callback of the event loop: reported as
      // uncaught (a pending exception alone the host may only warn about).
      values::ReportUncaught(env, error);
    }
  }

  static void FinalizeCallbackEntry(napi_env env, void* data, void*) {
    std::unique_ptr<FinalizeData> finalize(static_cast<FinalizeData*>(data));
    finalize->worker->FinalizeCallback(env, finalize->job);
  }

  // Registers env's teardown with this worker, once per environment.
  void WatchEnvironment(napi_env env) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!watched.insert(env).second) return;
    }
    auto hook = std::make_unique<EnvHook>(EnvHook{this, env});
    if (napi_add_env_cleanup_hook(env, &TeardownEntry, hook.get()) != napi_ok) {
      std::lock_guard<std::mutex> hold(lock);
      watched.erase(env);
      throw Napi::Error::New(env);
    }
    hook.release();
  }

  static void TeardownEntry(void* data) {
    std::unique_ptr<EnvHook> hook(static_cast<EnvHook*>(data));
    hook->worker->Teardown(hook->env);
  }

  // On env's JavaScript thread as the environment is torn down, before the
  // host finalizes its thread-safe functions: its requests still in flight
  // are abandoned and stopped, and all of them get one bound together to end.
  void Teardown(napi_env env) {
    std::vector<JobRef> mine;
    {
      std::lock_guard<std::mutex> hold(lock);
      watched.erase(env);
      for (const JobRef& job : live) {
        if (job->env != env || job->phase == Job::Phase::Done) continue;
        if (job->phase == Job::Phase::Waiting || job->phase == Job::Phase::Running)
          job->abandoned = true;
        mine.push_back(job);
      }
    }
    for (const JobRef& job : mine)
      if (job->abandoned) job->stop.Stop();
    std::unique_lock<std::mutex> hold(lock);
    phaseChanged.wait_for(hold, kTeardownGrace, [&] {
      for (const JobRef& job : mine)
        if (job->phase != Job::Phase::Done) return false;
      return true;
    });
  }

  // On the JavaScript thread, when the host finalizes a request's function:
  // after its delivery, or at teardown (or after Drop) with the request still
  // in flight. Never waits for a flow: that was Teardown's one bound.
  void FinalizeCallback(napi_env, const JobRef& job) {
    bool inFlight;
    {
      std::lock_guard<std::mutex> hold(lock);
      inFlight = job->phase == Job::Phase::Waiting || job->phase == Job::Phase::Running;
      if (inFlight) job->abandoned = true;
      for (auto at = live.begin(); at != live.end(); ++at) {
        if (*at != job) continue;
        live.erase(at);
        break;
      }
    }
    if (inFlight) job->stop.Stop();
    if (job->thread.joinable()) {
      std::unique_lock<std::mutex> hold(lock);
      // Delivering is short (nothing in it waits), and the thread uses the
      // function until it is Done.
      if (!inFlight) phaseChanged.wait(hold, [&] { return job->phase == Job::Phase::Done; });
      bool done = job->phase == Job::Phase::Done;
      hold.unlock();
      if (done) {
        job->thread.join();
      } else {
        // Still waiting for a program the module does not own. It holds its
        // own references to what it uses and delivers nothing, so the host
        // may go on without it (the module is never unloaded).
        job->thread.detach();
      }
    }
    try {
      HELLO_LOG(LogLevel::Info, "operator ()", "last tsfn destroyed");
    } catch (const Napi::Error&) {
      // The host is shutting down: the record has nowhere to go.
    }
  }

  // Both take the entry of one request; the caller holds the lock.
  bool TakeRequest(uint64_t ticket, Request* request) {
    return TakeEntry(requestQueue, ticket, request);
  }
  bool TakeResult(uint64_t ticket, AppRecord* record) {
    return TakeEntry(resultQueue, ticket, record);
  }
  template <typename Queue, typename Value>
  static bool TakeEntry(Queue& queue, uint64_t ticket, Value* value) {
    for (auto at = queue.begin(); at != queue.end(); ++at) {
      if (at->first != ticket) continue;
      if (value != nullptr) *value = std::move(at->second);
      queue.erase(at);
      return true;
    }
    return false;
  }

  // The one wait of an environment's teardown for all its requests.
  static constexpr std::chrono::milliseconds kTeardownGrace{1000};

  // One lock for the two queues, the ticket count, the live requests, the
  // watched environments and the phases of the jobs.
  std::mutex lock;
  std::condition_variable phaseChanged;
  std::deque<std::pair<uint64_t, Request>> requestQueue;
  std::deque<std::pair<uint64_t, AppRecord>> resultQueue;
  uint64_t lastTicket = 0;
  std::vector<JobRef> live;    // made and not yet finalized, of every environment
  std::set<napi_env> watched;  // environments whose teardown hook is in place
};
