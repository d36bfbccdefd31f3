// Registration of the "Hello" module and its twelve exports.
#include <napi.h>

#include <string>

#include "../common/Disk.h"
#include "../common/Logger.h"
#include "../workers/AppLookup.h"
#include "../workers/BlurWorker.h"
#include "../workers/InstallAsyncWorker.h"
#include "../workers/MachineIdentity.h"
#include "../workers/StartApp.h"
#include "../workers/UninstallAsyncWorker.h"
#include "LogBridge.h"
#include "LogDestination.h"
#include "ModuleRegistration.h"
#include "ResultObject.h"
#include "inventory_results.h"

static constexpr const char* kLogFile = "addon";

namespace {

// Argument i as a string, without coercion (anything else fails with the
// host's TypeError); the whole string, embedded U+0000 included.
std::string ReadString(const Napi::CallbackInfo& info, size_t i) {
  return info[i].As<Napi::String>().Utf8Value();
}

// The acknowledgement of a request, up to its first zero byte as the client
// has always received it.
Napi::Value AckString(Napi::Env env, const std::string& text) {
  return Napi::String::New(env, text.c_str());
}

// ---- the export table ------------------------------------------------------

// SetCallback, AddPath, then the thread, the request handed from one to the
// next (a log callback may make another request in between). Should a later
// step throw (a log callback that throws), the request is undone so that
// nothing of it holds the host open. The outcome reaches the callback as its
// result object.
template <typename Worker, typename Steps>
void MakeRequest(Napi::Env env, Worker& worker, Napi::Value callback, Steps steps) {
  const RequestRunner::JobRef job = worker.SetCallback(env, callback, ResultObject);
  try {
    steps(worker, job);
  } catch (...) {
    worker.Drop(job);
    throw;
  }
}

Napi::Value RunInstallAsyncWorker(const Napi::CallbackInfo& info) {
  // Every argument is read before any worker state is touched.
  std::string installPath = ReadString(info, 1);
  std::string appName = ReadString(info, 2);
  std::string regPath = ReadString(info, 3);
  Napi::Env env = info.Env();
  MakeRequest(env, InstallAsyncWorker::Instance(), info[0],
              [&](InstallAsyncWorker& worker, const RequestRunner::JobRef& job) {
                worker.AddPath(job, installPath, appName, regPath);
                worker.StartInstallWithCppThread(env, job);
              });
  return AckString(env, "runInstallAsynWorker for " + installPath + " request queued.");
}

Napi::Value RunUninstallAsyncWorker(const Napi::CallbackInfo& info) {
  std::string appName = ReadString(info, 1);
  std::string regPath = ReadString(info, 2);
  Napi::Env env = info.Env();
  MakeRequest(env, UninstallAsyncWorker::Instance(), info[0],
              [&](UninstallAsyncWorker& worker, const RequestRunner::JobRef& job) {
                worker.AddPath(job, appName, regPath);
                worker.StartUninstallWithCppThread(env, job);
              });
  return AckString(env, "runUninstallAsyncWorker for " + appName + " request queued.");
}

Napi::Value GetDiskCapacityEntry(const Napi::CallbackInfo& info) {
  std::string path = ReadString(info, 0);
  return Napi::Number::New(info.Env(), GetDiskCapacity(path));
}

Napi::Value GetDeviceIdEntry(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), GetDeviceId());
}

Napi::Value GetAppVersionEntry(const Napi::CallbackInfo& info) {
  std::string name = ReadString(info, 0);
  std::string regPath = ReadString(info, 1);
  return Napi::String::New(info.Env(), GetAppVersion(name, regPath));
}

Napi::Value GetMultiAppInfoEntry(const Napi::CallbackInfo& info) {
  Napi::Object query = info[0].ToObject();
  return GetMultiAppInfo(info.Env(), query);
}

Napi::Value GetAllAppListEntry(const Napi::CallbackInfo& info) { return GetAllAppList(info.Env()); }

Napi::Value GetAppsFolderInfoEntry(const Napi::CallbackInfo& info) {
  return GetAppsFolderInfo(info.Env());
}

Napi::Value GetProductNameEntry(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), GetProductName());
}

Napi::Value StartAppEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() == 0 || !info[0].IsString()) return env.Null();
  return Napi::Boolean::New(env, StartApp(ReadString(info, 0)));
}

Napi::Value InitLoggerEntry(const Napi::CallbackInfo& info) {
  InitLogDestination(info.Env(), info[0]);
  return info.Env().Null();
}

Napi::Value SetCompositionEntry(const Napi::CallbackInfo& info) { return SetComposition(info); }

struct Export {
  const char* name;
  Napi::Value (*entry)(const Napi::CallbackInfo&);
};

// The order is part of the interface: the client sees the exports in it.
const Export kExports[] = {
    {"runInstallAsyncWorker", RunInstallAsyncWorker},
    {"runUninstallAsyncWorker", RunUninstallAsyncWorker},
    {"getDiskCapacity", GetDiskCapacityEntry},
    {"getDeviceId", GetDeviceIdEntry},
    {"getAppVersion", GetAppVersionEntry},
    {"getMultiAppInfo", GetMultiAppInfoEntry},
    {"getAllAppList", GetAllAppListEntry},
    {"getAppsFolderInfo", GetAppsFolderInfoEntry},
    {"getProductName", GetProductNameEntry},
    {"startApp", StartAppEntry},
    {"initLogger", InitLoggerEntry},
    {"setComposition", SetCompositionEntry},
};

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
  for (const Export& row : kExports) {
    // The dynamic form attaches a finalizer that frees the binding block.
    Napi::Function function = Napi::Function::New(env, row.entry, row.name);
    exports.Set(row.name, function);
  }
  // Not one of the exports: a symbol, neither enumerable nor writable, by
  // which the package hands the companion module this module's Logger. A host
  // that cannot make it still gets the module; the companion's records then
  // have no destination.
  try {
    exports.DefineProperty(Napi::PropertyDescriptor::Value(
        Napi::Symbol::For(env, "hello-addon.logBridge"), LogBridgeValue(env), napi_default));
  } catch (const Napi::Error&) {
  }
  return exports;
}

}  // namespace

HELLO_NODE_MODULE(Hello, InitModule, "src/interface/addon.cpp")
