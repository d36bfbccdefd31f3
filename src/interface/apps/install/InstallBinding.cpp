// runInstaller's and runUninstaller's native side in the "HelloApps" module:
// `runInstaller(file, options, callback)` and `runUninstaller(app, options,
// callback)`, with the options lib/installer.js has checked and completed.
// A file that is no installer to run throws an Error with a `code` at once;
// otherwise the call joins the install queue and callback later gets (null,
// outcome) or (error).
//
// Each call has a thread-safe function of its own. An environment that ends
// with a call pending has it finalized by the host: the call is then
// abandoned (its waits on the registry end, nothing is delivered), and its
// installer is still followed to its end on the queue's thread, so that the
// next call starts after it.
#include "InstallBinding.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "../../../common/InstallerType.h"
#include "../../../common/Logger.h"
#include "../../../common/Text.h"
#include "../../../workers/UncaughtError.h"
#include "../../../workers/apps/install/InstallCommand.h"
#include "../../../workers/apps/install/InstallFlow.h"
#include "../../../workers/apps/install/InstallQueue.h"
#include "../../LogBridge.h"
#include "../entries/AppEntryValue.h"

namespace {

struct Call {
  enum class Phase { Queued, Running, Delivering, Done };

  napi_threadsafe_function tsfn = nullptr;
  std::variant<InstallerRequest, UninstallerRequest> request;
  WatchStop stop;
  // Guarded by mutex:
  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::Queued;
  bool abandoned = false;
  RunOutcome outcome;
};
using CallRef = std::shared_ptr<Call>;

Napi::Error CodedError(Napi::Env env, const std::string& code, const std::string& message) {
  Napi::Error error = Napi::Error::New(env, message);
  error.Set("code", Napi::String::New(env, code));
  return error;
}

Napi::Value Text(Napi::Env env, const std::string& text) { return Napi::String::New(env, text); }

Napi::Value EntryOrNull(const AppEntryBuilder& entries,
                        const std::optional<apps::AppEntry>& entry) {
  return entry ? Napi::Value(entries.Entry(*entry)) : entries.Env().Null();
}

Napi::Value OutcomeObject(Napi::Env env, const RunOutcome& outcome, bool install) {
  const AppEntryBuilder entries(env);
  Napi::Object object = Napi::Object::New(env);
  object.Set("status", Text(env, outcome.status));
  object.Set("exitCode", outcome.exitCode
                             ? Napi::Number::New(env, static_cast<double>(*outcome.exitCode))
                             : env.Null());
  object.Set("rebootRequired", Napi::Boolean::New(env, outcome.rebootRequired));
  if (install) object.Set("installerType", Text(env, InstallerTypeName(outcome.installerType)));
  object.Set("app", EntryOrNull(entries, outcome.app));
  if (install) {
    object.Set("previous", EntryOrNull(entries, outcome.previous));
    Napi::Object changes = Napi::Object::New(env);
    changes.Set("added", entries.List(outcome.changes.added));
    changes.Set("updated", entries.List(outcome.changes.updated));
    object.Set("changes", changes);
  }
  object.Set("message", Text(env, outcome.message));
  object.Set("elapsedMs", Napi::Number::New(env, static_cast<double>(outcome.elapsedMs)));
  return object;
}

// On the environment's JavaScript thread; at its teardown the host drains
// the queue without an environment.
void CallJs(napi_env env, napi_value callback, void* context, void*) {
  if (env == nullptr || callback == nullptr) return;
  Call* call = static_cast<Call*>(context);
  try {
    Napi::Env napiEnv(env);
    const bool install = std::holds_alternative<InstallerRequest>(call->request);
    RunOutcome outcome;
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      outcome = std::move(call->outcome);
    }
    Napi::Function function(env, callback);
    if (!outcome.errorCode.empty()) {
      Napi::Error error = CodedError(napiEnv, outcome.errorCode, outcome.errorMessage);
      function.Call(napiEnv.Undefined(), {error.Value()});
      return;
    }
    Napi::Value object = OutcomeObject(napiEnv, outcome, install);
    function.Call(napiEnv.Undefined(), {napiEnv.Null(), object});
  } catch (const Napi::Error& error) {
    ReportUncaught(env, error);
  }
}

// After the delivery, or at the environment's teardown with the call still
// pending: then it is abandoned. Never waits for an installer.
void Finalize(napi_env, void* data, void*) {
  std::unique_ptr<CallRef> held(static_cast<CallRef*>(data));
  Call& call = **held;
  bool pending;
  {
    std::unique_lock<std::mutex> lock(call.mutex);
    pending = call.phase == Call::Phase::Queued || call.phase == Call::Phase::Running;
    if (pending) call.abandoned = true;
    // A delivery in progress uses the function until it is done (it never
    // waits long: the queue of the function has no limit).
    if (call.phase == Call::Phase::Delivering)
      call.changed.wait(lock, [&] { return call.phase == Call::Phase::Done; });
  }
  if (pending) call.stop.Stop();
}

// The body of a call on the queue's thread; its records go to the "Hello"
// module's Logger as all of this module's do (LogBridge).
void Run(const CallRef& call) {
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    if (call->abandoned) {
      call->phase = Call::Phase::Done;
      return;
    }
    call->phase = Call::Phase::Running;
  }
  RunOutcome outcome =
      std::holds_alternative<InstallerRequest>(call->request)
          ? RunInstaller(std::get<InstallerRequest>(call->request), call->stop)
          : RunUninstaller(std::get<UninstallerRequest>(call->request), call->stop);
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    if (call->abandoned) {
      call->phase = Call::Phase::Done;
      return;
    }
    call->phase = Call::Phase::Delivering;
    call->outcome = std::move(outcome);
  }
  napi_call_threadsafe_function(call->tsfn, nullptr, napi_tsfn_blocking);
  napi_release_threadsafe_function(call->tsfn, napi_tsfn_release);
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    call->phase = Call::Phase::Done;
  }
  call->changed.notify_all();
}

void Queue(Napi::Env env, Napi::Value callback, CallRef call, const char* name) {
  if (!callback.IsFunction()) throw Napi::TypeError::New(env, "a callback function was expected");
  auto held = std::make_unique<CallRef>(call);
  if (napi_create_threadsafe_function(env, callback, nullptr, Napi::String::New(env, name), 0, 1,
                                      held.get(), &Finalize, call.get(), &CallJs,
                                      &call->tsfn) != napi_ok)
    throw Napi::Error::New(env);
  held.release();
  if (!InstallQueue::Instance().Push([call] { Run(call); })) {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      call->phase = Call::Phase::Done;
    }
    napi_release_threadsafe_function(call->tsfn, napi_tsfn_abort);
    throw Napi::Error::New(env, "cannot start the install thread");
  }
}

std::string StringField(Napi::Object object, const char* name) {
  Napi::Value value = object.Get(name);
  if (!value.IsString())
    throw Napi::TypeError::New(object.Env(), std::string(name) + ": a string was expected");
  return value.As<Napi::String>().Utf8Value();
}

bool BoolField(Napi::Object object, const char* name) {
  Napi::Value value = object.Get(name);
  if (!value.IsBoolean())
    throw Napi::TypeError::New(object.Env(), std::string(name) + ": a boolean was expected");
  return value.As<Napi::Boolean>().Value();
}

DWORD MsField(Napi::Object object, const char* name) {
  Napi::Value value = object.Get(name);
  const double ms = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : -1;
  if (!(ms >= 0 && ms <= 2147483647.0))
    throw Napi::TypeError::New(object.Env(), std::string(name) + ": milliseconds were expected");
  return static_cast<DWORD>(ms);
}

EntryExpect ExpectField(Napi::Value value) {
  EntryExpect expect;
  if (value.IsNull() || value.IsUndefined()) return expect;
  if (!value.IsObject()) throw Napi::TypeError::New(value.Env(), "expect: an object was expected");
  Napi::Object object = value.As<Napi::Object>();
  const std::string kind = StringField(object, "kind");
  expect.text = StringField(object, "text");
  if (kind == "name")
    expect.kind = EntryExpect::Kind::Name;
  else if (kind == "productCode")
    expect.kind = EntryExpect::Kind::ProductCode;
  else if (kind == "id")
    expect.kind = EntryExpect::Kind::Id;
  else
    throw Napi::TypeError::New(value.Env(), "expect: an unknown kind");
  return expect;
}

// The type the caller named, or the file's own in auto mode; throws for a
// file that is no installer to run.
InstallerType ChooseType(Napi::Env env, const std::string& file, const std::string& named) {
  const InstallerFileType detected = DetectInstallerFile(StringToWstring(file));
  switch (detected.problem) {
    case InstallerFileType::Problem::Missing:
      throw CodedError(env, "ERR_HELLO_INSTALLER_NOT_FOUND", "no installer at " + file);
    case InstallerFileType::Problem::Directory:
      throw CodedError(env, "ERR_HELLO_INSTALLER_IS_DIRECTORY",
                       file + " is a directory, not an installer");
    case InstallerFileType::Problem::Unreadable:
      throw CodedError(
          env, "ERR_HELLO_INSTALLER_UNREADABLE",
          "cannot read " + file + " (Windows error " + std::to_string(detected.error) + ")");
    case InstallerFileType::Problem::None:
      break;
  }
  if (detected.type == InstallerType::Msix)
    throw CodedError(env, "ERR_HELLO_MSIX_UNSUPPORTED",
                     file + " is an MSIX or AppX package, which runInstaller does not install");
  if (named != "auto") {
    for (InstallerType type : {InstallerType::Msi, InstallerType::Nsis, InstallerType::Inno,
                               InstallerType::Burn, InstallerType::Exe})
      if (named == InstallerTypeName(type)) return type;
    throw Napi::TypeError::New(env, "type: an unknown installer type");
  }
  // Started anyway, a file that is no program would be opened by whatever
  // program its name is associated with.
  if (detected.type == InstallerType::Unknown)
    throw CodedError(env, "ERR_HELLO_NOT_AN_INSTALLER",
                     file + " is neither a Windows Installer package nor a Windows program");
  return detected.type;
}

Napi::Value RunInstallerEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "file: a string was expected");
  if (!info[1].IsObject()) throw Napi::TypeError::New(env, "options: an object was expected");
  const std::string file = info[0].As<Napi::String>().Utf8Value();
  Napi::Object options = info[1].As<Napi::Object>();
  InstallerRequest request;
  request.file = file;
  request.silent = BoolField(options, "silent");
  request.elevate = BoolField(options, "elevate");
  request.registrationMs = MsField(options, "registration");
  request.timeoutMs = MsField(options, "timeout");
  request.expect = ExpectField(options.Get("expect"));
  Napi::Value log = options.Get("log");
  if (!log.IsNull() && !log.IsUndefined()) request.log = StringField(options, "log");
  Napi::Value args = options.Get("args");
  if (!args.IsNull() && !args.IsUndefined()) {
    if (!args.IsArray()) throw Napi::TypeError::New(env, "args: an array was expected");
    Napi::Array array = args.As<Napi::Array>();
    request.hasArgs = true;
    for (uint32_t i = 0; i < array.Length(); ++i) {
      Napi::Value arg = array.Get(i);
      if (!arg.IsString()) throw Napi::TypeError::New(env, "args: strings were expected");
      request.args.push_back(arg.As<Napi::String>().Utf8Value());
    }
  }
  request.type = ChooseType(env, file, StringField(options, "type"));
  if (request.silent && !request.hasArgs && !HasSilentSwitches(request.type))
    throw CodedError(env, "ERR_HELLO_NO_SILENT_SWITCHES",
                     file +
                         " is a Windows program with no known silent switches: pass them in "
                         "`args`, or silent: false to run it as it is");
  auto call = std::make_shared<Call>();
  call->request = std::move(request);
  Queue(env, info[2], call, "runInstaller");
  return env.Undefined();
}

Napi::Value RunUninstallerEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[1].IsObject()) throw Napi::TypeError::New(env, "options: an object was expected");
  Napi::Object options = info[1].As<Napi::Object>();
  UninstallerRequest request;
  request.app = ExpectField(info[0]);
  if (request.app.kind == EntryExpect::Kind::None || request.app.text.empty())
    throw Napi::TypeError::New(env, "app: an entry id or a display name was expected");
  request.silent = BoolField(options, "silent");
  request.elevate = BoolField(options, "elevate");
  request.removalMs = MsField(options, "removal");
  request.timeoutMs = MsField(options, "timeout");
  auto call = std::make_shared<Call>();
  call->request = std::move(request);
  Queue(env, info[2], call, "runUninstaller");
  return env.Undefined();
}

}  // namespace

void AddInstallExports(Napi::Env env, Napi::Object exports) {
  exports.Set("runInstaller", Napi::Function::New(env, RunInstallerEntry, "runInstaller"));
  exports.Set("runUninstaller", Napi::Function::New(env, RunUninstallerEntry, "runUninstaller"));
}
