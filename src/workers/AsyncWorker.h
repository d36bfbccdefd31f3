// The pattern both request workers share: a request queue, a thread per
// request, and a thread-safe function per request through which that
// request's outcome reaches the callback passed with it.
//
// A request's life: SetCallback makes its thread-safe function, AddPath
// queues it, the start call gives it a thread; the thread takes it from the
// queue, runs the flow, hands the record to its thread-safe function and
// releases it. The host then delivers the outcome on the JavaScript thread
// and finalizes the function, whose finalizer joins that thread.
#pragma once

#include <napi.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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
    napi_threadsafe_function tsfn = nullptr;
    std::thread thread;  // only the JavaScript thread touches it
    // Guarded by the worker's lock:
    Phase phase = Phase::Waiting;
    bool abandoned = false;  // its thread-safe function is gone: deliver nothing
    // Ends a registry watch of the flow when the request is abandoned.
    WatchStop stop;
  };

  // The worker of this kind, made on first use and never destroyed: a request
  // thread may still be running (waiting for an installer) while the process
  // exits, and must not find its worker freed under it.
  static Derived& Instance() {
    static Derived* const instance = new Derived();
    return *instance;
  }

  // Wraps callback in a new thread-safe function; the request that AddPath
  // queues next belongs to it. Throws Napi::Error when the host refuses.
  void SetCallback(Napi::Env env, Napi::Value callback) {
    auto job = std::make_shared<Job>();
    napi_value name = values::MakeString(env, Kind::kResourceName);
    auto finalizeData = std::make_unique<FinalizeData>(FinalizeData{this, job});
    napi_status status =
        napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, finalizeData.get(),
                                        &FinalizeCallbackEntry, this, &CallJs, &job->tsfn);
    if (status != napi_ok) throw Napi::Error::New(env);
    finalizeData.release();
    {
      std::lock_guard<std::mutex> hold(lock);
      job->ticket = ++lastTicket;
    }
    Current() = job;
  }

  // Undoes the current request after a later step of its call threw (a log
  // callback that throws): nothing of it may stay behind to hold the host.
  void DropCurrent() {
    std::shared_ptr<Job> job = std::exchange(Current(), nullptr);
    if (job == nullptr) return;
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

  void QueueRequest(Request request) {
    if (Current() == nullptr) return;  // no callback to answer
    std::lock_guard<std::mutex> hold(lock);
    requestQueue.emplace_back(Current()->ticket, std::move(request));
  }

  // Gives the current request its thread. Throws Napi::Error when no thread
  // can be started; the request is then dropped.
  void StartThread(Napi::Env env) {
    std::shared_ptr<Job> job = Current();
    if (job == nullptr) return;
    try {
      job->thread = std::thread([this, job] { ProcessNextRequest(job); });
    } catch (const std::system_error&) {
      DropCurrent();
      throw Napi::Error::New(env, "cannot start a worker thread");
    }
    Current() = nullptr;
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
      napi_fatal_exception(env, error.Value());
    }
  }

  static void FinalizeCallbackEntry(napi_env env, void* data, void*) {
    std::unique_ptr<FinalizeData> finalize(static_cast<FinalizeData*>(data));
    finalize->worker->FinalizeCallback(env, finalize->job);
  }

  // On the JavaScript thread, when the host finalizes a request's function:
  // after its delivery, or at teardown with the request still in flight.
  void FinalizeCallback(napi_env, const std::shared_ptr<Job>& job) {
    bool inFlight;
    {
      std::lock_guard<std::mutex> hold(lock);
      inFlight = job->phase == Job::Phase::Waiting || job->phase == Job::Phase::Running;
      if (inFlight) job->abandoned = true;
    }
    if (Current() == job) Current() = nullptr;
    if (inFlight) job->stop.Stop();
    if (job->thread.joinable()) {
      std::unique_lock<std::mutex> hold(lock);
      // Delivering is short (nothing in it waits). A flow still running gets
      // a moment to end; one waiting for an installer may never do so.
      if (inFlight) {
        phaseChanged.wait_for(hold, kTeardownGrace, [&] { return job->phase == Job::Phase::Done; });
      } else {
        phaseChanged.wait(hold, [&] { return job->phase == Job::Phase::Done; });
      }
      bool done = job->phase == Job::Phase::Done;
      hold.unlock();
      if (done) {
        job->thread.join();
      } else {
        // Still waiting for a program the module does not own. It holds its
        // own references to what it uses and delivers nothing, so the host
        // may go on without it.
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

  static constexpr std::chrono::milliseconds kTeardownGrace{2000};

  // One lock for the two queues, the ticket count and the phases of the jobs.
  std::mutex lock;
  std::condition_variable phaseChanged;
  std::deque<std::pair<uint64_t, Request>> requestQueue;
  std::deque<std::pair<uint64_t, AppRecord>> resultQueue;
  uint64_t lastTicket = 0;
  // The request of the call in progress on this JavaScript thread, from its
  // SetCallback until its thread is started: each environment's thread has
  // its own, so that calls made at once from two environments keep apart.
  static std::shared_ptr<Job>& Current() {
    static thread_local std::shared_ptr<Job> current;
    return current;
  }
};
