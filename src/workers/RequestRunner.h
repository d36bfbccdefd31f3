// What both request workers run on: a few threads per worker, and a
// thread-safe function per request through which that request's outcome
// reaches the callback passed with it.
//
// A request's life: SetCallback makes its job (its thread-safe function) and
// returns it, and the call hands it to AddPath, which gives the job its
// request, and to the start call, which queues it. A thread of the worker
// runs the flow, keeps the outcome in the job, hands the job to its
// thread-safe function and releases it. The host then delivers the outcome on
// the JavaScript thread and finalizes the function.
//
// Every request ends in a program started with an elevation prompt, and an
// uninstall may wait minutes for its key: so at most kMaxThreads requests of
// a worker run at once, the rest wait in the order they came, and two
// requests with the same serial key (one application, one installer) never
// run at once: the later one runs its own flow once the earlier has ended.
//
// One process may hold several Node.js environments. A request and its
// outcome belong to the environment that made it: its callback is called
// there and nowhere else. When an environment is torn down, its cleanup hook
// withdraws that environment's queued requests, abandons those in flight (an
// uninstall's registry watch ends at once) and waits for them together,
// within one short bound; a thread still waiting for an installer is left to
// end on its own and delivers nothing. Other environments' requests are
// untouched.
#pragma once

#include <napi.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../common/RegistryWatch.h"
#include "Request.h"

// The JavaScript value a request's callback receives for its outcome.
using ResultToJs = Napi::Value (*)(Napi::Env env, const Outcome& outcome);

class RequestRunner {
 public:
  // One request, from its SetCallback to its finalizer.
  struct Job {
    enum class Phase { Waiting, Running, Delivering, Done };

    napi_env env = nullptr;  // the environment that made it
    napi_threadsafe_function tsfn = nullptr;
    ResultToJs toJs = nullptr;
    // Guarded by the runner's lock:
    std::optional<Request> request;  // from AddPath until a thread takes it
    std::string serial;              // requests of one key run one at a time
    std::optional<Outcome> outcome;  // from the flow's end until its delivery
    Phase phase = Phase::Waiting;
    bool abandoned = false;  // its thread-safe function is gone: deliver nothing
    // Abandoned while it ran: its thread no longer counts against the bound.
    bool leftPool = false;
    // Ends a registry watch of the flow when the request is abandoned.
    WatchStop stop;
  };
  using JobRef = std::shared_ptr<Job>;

  // Wraps callback in a new thread-safe function in env: the request of this
  // call, handed on to AddPath and the start call; its outcome reaches the
  // callback as toJs makes it. Throws Napi::Error when the host refuses, and
  // nothing has changed then.
  JobRef SetCallback(Napi::Env env, Napi::Value callback, ResultToJs toJs);

  // Undoes a request after a later step of its call threw (a log callback
  // that throws): nothing of it may stay behind to hold the host.
  void Drop(const JobRef& job);

  virtual ~RequestRunner() = default;

 protected:
  // logFile names the worker's records, resourceName its thread-safe
  // functions.
  RequestRunner(const char* logFile, const char* resourceName)
      : logFile(logFile), resourceName(resourceName) {}

  void QueueRequest(const JobRef& job, Request request);

  // Queues the request behind those before it, with a thread for it when
  // the worker has fewer than kMaxThreads. Throws Napi::Error when the worker
  // has no thread and none can be started; the caller then drops the request.
  void StartThread(Napi::Env env, const JobRef& job);

  // The flow of one request, on a thread of the worker; stop ends a registry
  // watch early.
  virtual Outcome RunFlow(const Request& request, WatchStop& stop) = 0;
  // Requests of one key never run at once.
  virtual std::string SerialKey(const Request& request) const = 0;

 public:
  // Eight prompts at once is more than a user answers; and an uninstall
  // holds its thread for as long as it waits for its key. A flow abandoned
  // with its environment (an installer the module does not own may keep it
  // waiting) leaves its thread outside the bound, so that it holds up no one.
  static constexpr size_t kMaxThreads = 8;

 private:
  struct FinalizeData;
  struct Delivery;
  struct EnvHook;

  void ServeQueue();
  JobRef TakeRunnable();     // under the lock
  void Withdraw(Job& job);   // under the lock: out of the queue, Done
  void LeavePool(Job& job);  // under the lock, for a running request abandoned
  void ProcessNextRequest(const JobRef& job);
  static void CallJs(napi_env env, napi_value callback, void* context, void* data);
  void DeliverResult(napi_env env, napi_value callback, Job& job);
  static void FinalizeCallbackEntry(napi_env env, void* data, void* hint);
  void FinalizeCallback(napi_env env, const JobRef& job);
  void WatchEnvironment(napi_env env);
  static void TeardownEntry(void* data);
  void Teardown(napi_env env);

  // The one wait of an environment's teardown for all its requests.
  static constexpr std::chrono::milliseconds kTeardownGrace{1000};

  const char* const logFile;
  const char* const resourceName;
  // One lock for the live jobs, the watched environments and the guarded
  // fields of every job.
  std::mutex lock;
  std::condition_variable phaseChanged;
  std::vector<JobRef> live;    // made and not yet finalized, of every environment
  std::set<napi_env> watched;  // environments whose teardown hook is in place
  std::deque<JobRef> queued;   // started and not yet taken, in order
  std::set<std::string> busy;  // the serial keys of the requests running
  size_t threads = 0;          // the worker's threads, those of abandoned flows apart
};
