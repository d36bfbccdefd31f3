#include "RequestRunner.h"

#include <algorithm>
#include <utility>

#include "../common/Logger.h"
#include "../common/Threads.h"
#include "UncaughtError.h"

struct RequestRunner::FinalizeData {
  RequestRunner* runner;
  JobRef job;
};

// One outcome's call into JavaScript; holds the job until the host has run
// it, or drained it at teardown.
struct RequestRunner::Delivery {
  JobRef job;
};

struct RequestRunner::EnvHook {
  RequestRunner* runner;
  napi_env env;
};

RequestRunner::JobRef RequestRunner::SetCallback(Napi::Env env, Napi::Value callback,
                                                 ResultToJs toJs) {
  auto job = std::make_shared<Job>();
  job->env = env;
  job->toJs = toJs;
  Napi::String name = Napi::String::New(env, resourceName);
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
  live.push_back(job);
  return job;
}

void RequestRunner::Drop(const JobRef& job) {
  {
    std::lock_guard<std::mutex> hold(lock);
    job->request.reset();
    job->abandoned = true;
    if (job->phase == Job::Phase::Waiting) Withdraw(*job);
  }
  napi_release_threadsafe_function(job->tsfn, napi_tsfn_abort);
}

void RequestRunner::QueueRequest(const JobRef& job, Request request) {
  std::string serial = SerialKey(request);
  std::lock_guard<std::mutex> hold(lock);
  job->request = std::move(request);
  job->serial = std::move(serial);
}

void RequestRunner::StartThread(Napi::Env env, const JobRef& job) {
  std::lock_guard<std::mutex> hold(lock);
  queued.push_back(job);
  if (threads >= kMaxThreads) return;
  ++threads;
  // The module is never unloaded and the worker never destroyed: a thread
  // may outlive every environment.
  if (StartDetachedThread([this] { ServeQueue(); })) return;
  --threads;
  // Another thread of the worker will come to it.
  if (threads > 0) return;
  Withdraw(*job);
  throw Napi::Error::New(env, "cannot start a worker thread");
}

void RequestRunner::Withdraw(Job& job) {
  auto at = std::find_if(queued.begin(), queued.end(),
                         [&](const JobRef& waiting) { return waiting.get() == &job; });
  if (at != queued.end()) queued.erase(at);
  job.phase = Job::Phase::Done;
}

// The first queued request whose key is free: later requests of a busy key
// keep their order behind it.
RequestRunner::JobRef RequestRunner::TakeRunnable() {
  for (auto at = queued.begin(); at != queued.end(); ++at) {
    if (busy.count((*at)->serial) != 0) continue;
    JobRef job = *at;
    queued.erase(at);
    return job;
  }
  return nullptr;
}

// The body of each of the worker's threads: requests in order, until none
// is left that may run now (a request whose key is busy is taken up by the
// thread that frees the key).
void RequestRunner::ServeQueue() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    JobRef job = TakeRunnable();
    if (!job) break;
    job->phase = Job::Phase::Running;
    busy.insert(job->serial);
    hold.unlock();
    ProcessNextRequest(job);
    hold.lock();
    busy.erase(job->serial);
    // Counted out while its flow ran: it serves on only where there is room.
    if (job->leftPool) {
      if (threads >= kMaxThreads) return;
      ++threads;
    }
  }
  --threads;
}

void RequestRunner::LeavePool(Job& job) {
  if (job.phase != Job::Phase::Running || job.leftPool) return;
  job.leftPool = true;
  --threads;
  if (queued.empty()) return;
  ++threads;
  // Else the next request, or a flow that ends, serves the queue.
  if (!StartDetachedThread([this] { ServeQueue(); })) --threads;
}

// One request, on a thread of the worker.
void RequestRunner::ProcessNextRequest(const JobRef& job) {
  Logger::GetInstance().Log(LogLevel::Info, logFile, "operator ()", __LINE__,
                            "enter worker thread");
  std::optional<Request> request;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!job->abandoned) request = std::exchange(job->request, std::nullopt);
    if (request) job->phase = Job::Phase::Running;
  }
  std::optional<Outcome> outcome;
  if (request) outcome = RunFlow(*request, job->stop);

  bool deliver;
  {
    std::lock_guard<std::mutex> hold(lock);
    deliver = !job->abandoned;
    job->phase = deliver ? Job::Phase::Delivering : Job::Phase::Done;
    if (deliver) job->outcome = std::move(outcome);
  }
  if (deliver) {
    // The queue is unbounded: a blocking call never waits. A refused call
    // means the host is shutting the function down: nobody is left to tell.
    auto call = std::make_unique<Delivery>(Delivery{job});
    if (napi_call_threadsafe_function(job->tsfn, call.get(), napi_tsfn_blocking) == napi_ok)
      call.release();
    // Once the host has delivered the outcome it finalizes the function,
    // and with nothing else pending the host may exit.
    napi_release_threadsafe_function(job->tsfn, napi_tsfn_release);
    std::lock_guard<std::mutex> hold(lock);
    job->phase = Job::Phase::Done;
  }
  phaseChanged.notify_all();
}

void RequestRunner::CallJs(napi_env env, napi_value callback, void* context, void* data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  // At teardown the host drains the queue without an environment.
  if (env == nullptr || callback == nullptr || delivery == nullptr) return;
  static_cast<RequestRunner*>(context)->DeliverResult(env, callback, *delivery->job);
}

// On the JavaScript thread: the request's own outcome to its own callback.
void RequestRunner::DeliverResult(napi_env env, napi_value callback, Job& job) {
  std::optional<Outcome> outcome;
  {
    std::lock_guard<std::mutex> hold(lock);
    outcome = std::exchange(job.outcome, std::nullopt);
  }
  if (!outcome) return;
  try {
    Napi::Value object = job.toJs(env, *outcome);
    // A log callback that throws must not cost the request its outcome.
    Napi::Error logFailure;
    try {
      Logger::GetInstance().Log(LogLevel::Info, logFile, "operator ()", __LINE__,
                                "Call js_callback");
    } catch (const Napi::Error& error) {
      logFailure = error;
    }
    Napi::Env napiEnv(env);
    Napi::Function(env, callback).Call(napiEnv.Undefined(), {napiEnv.Null(), object});
    if (!logFailure.IsEmpty()) throw logFailure;
  } catch (const Napi::Error& error) {
    // As an exception thrown from a callback of the event loop: reported as
    // uncaught (a pending exception alone the host may only warn about).
    ReportUncaught(env, error);
  }
}

void RequestRunner::FinalizeCallbackEntry(napi_env env, void* data, void*) {
  std::unique_ptr<FinalizeData> finalize(static_cast<FinalizeData*>(data));
  finalize->runner->FinalizeCallback(env, finalize->job);
}

// Registers env's teardown with this runner, once per environment.
void RequestRunner::WatchEnvironment(napi_env env) {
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

void RequestRunner::TeardownEntry(void* data) {
  std::unique_ptr<EnvHook> hook(static_cast<EnvHook*>(data));
  hook->runner->Teardown(hook->env);
}

// On env's JavaScript thread as the environment is torn down, before the
// host finalizes its thread-safe functions: its requests still in flight
// are abandoned and stopped, and all of them get one bound together to end.
void RequestRunner::Teardown(napi_env env) {
  std::vector<JobRef> mine;
  {
    std::lock_guard<std::mutex> hold(lock);
    watched.erase(env);
    for (const JobRef& job : live) {
      if (job->env != env || job->phase == Job::Phase::Done) continue;
      if (job->phase == Job::Phase::Waiting || job->phase == Job::Phase::Running)
        job->abandoned = true;
      // A request still queued never runs.
      if (job->phase == Job::Phase::Waiting) {
        Withdraw(*job);
        continue;
      }
      LeavePool(*job);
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
void RequestRunner::FinalizeCallback(napi_env, const JobRef& job) {
  bool inFlight;
  {
    std::lock_guard<std::mutex> hold(lock);
    inFlight = job->phase == Job::Phase::Waiting || job->phase == Job::Phase::Running;
    if (inFlight) job->abandoned = true;
    if (job->phase == Job::Phase::Waiting) Withdraw(*job);
    LeavePool(*job);
    for (auto at = live.begin(); at != live.end(); ++at) {
      if (*at != job) continue;
      live.erase(at);
      break;
    }
  }
  if (inFlight) job->stop.Stop();
  if (!inFlight) {
    // Delivering is short (nothing in it waits), and the thread uses the
    // function until it is Done. A flow still running (waiting for a program
    // the module does not own) holds its own references to what it uses and
    // delivers nothing, so the host may go on without it.
    std::unique_lock<std::mutex> hold(lock);
    phaseChanged.wait(hold, [&] { return job->phase == Job::Phase::Done; });
  }
  try {
    Logger::GetInstance().Log(LogLevel::Info, logFile, "operator ()", __LINE__,
                              "last tsfn destroyed");
  } catch (const Napi::Error&) {
    // The host is shutting down: the record has nowhere to go.
  }
}
