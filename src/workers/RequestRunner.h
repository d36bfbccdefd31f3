// What both request workers run on: a thread per request, and a thread-safe
// function per request through which that request's outcome reaches the
// callback passed with it.
//
// A request's life: SetCallback makes its job (its thread-safe function) and
// returns it, and the call hands it to AddPath, which gives the job its
// request, and to the start call, which gives it its thread (a log callback
// may make another request in between). The thread runs the flow, keeps the
// outcome in the job, hands the job to its thread-safe function and releases
// it. The host then delivers the outcome on the JavaScript thread and
// finalizes the function, whose finalizer joins that thread.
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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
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
    std::thread thread;  // only its environment's JavaScript thread touches it
    // Guarded by the runner's lock:
    std::optional<Request> request;  // from AddPath until its thread takes it
    std::optional<Outcome> outcome;  // from the flow's end until its delivery
    Phase phase = Phase::Waiting;
    bool abandoned = false;  // its thread-safe function is gone: deliver nothing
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

  // Gives the request its thread. Throws Napi::Error when no thread can be
  // started; the caller then drops the request.
  void StartThread(Napi::Env env, const JobRef& job);

  // The flow of one request, on the request's own thread; stop ends a
  // registry watch early.
  virtual Outcome RunFlow(const Request& request, WatchStop& stop) = 0;

 private:
  struct FinalizeData;
  struct Delivery;
  struct EnvHook;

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
};
