// Registration of the "Hello" module and its twelve exports.
#include <napi.h>

#include <string>

#include "../common/Logger.h"
#include "../common/Values.h"
#include "../common/commonFunc.h"
#include "../platform/module_ctor.h"
#include "../workers/BlurWorker.h"
#include "../workers/InstallAsyncWorker.h"
#include "../workers/UninstallAsyncWorker.h"
#include "../workers/RegistrySyncWorker.h"

namespace {

// An export whose native side has not landed yet says so instead of
// pretending to work.
[[noreturn]] void NotBuiltYet(const Napi::CallbackInfo& info, const char* name) {
  throw Napi::Error::New(info.Env(), std::string(name) + " is not built yet");
}

// SetCallback, AddPath, then the thread. Should a later step throw (a log
// callback that throws), the request is undone so that nothing of it holds
// the host open.
template <typename Worker, typename Queue>
void QueueRequest(Napi::Env env, Worker& worker, Napi::Value callback, Queue queue) {
  worker.SetCallback(env, callback);
  try {
    queue(worker);
  } catch (...) {
    worker.DropCurrent();
    throw;
  }
}

Napi::Value RunInstallAsyncWorker(const Napi::CallbackInfo& info) {
  // Every argument is read before any worker state is touched.
  std::string installPath = values::ReadString(info, 1);
  std::string appName = values::ReadString(info, 2);
  std::string regPath = values::ReadString(info, 3);
  Napi::Env env = info.Env();
  QueueRequest(env, InstallAsyncWorker::Instance(), info[0], [&](InstallAsyncWorker& worker) {
    worker.AddPath(installPath, appName, regPath);
    worker.StartInstallWithCppThread(env);
  });
  return values::MakeCString(env, "runInstallAsynWorker for " + installPath + " request queued.");
}

Napi::Value RunUninstallAsyncWorker(const Napi::CallbackInfo& info) {
  std::string appName = values::ReadString(info, 1);
  std::string regPath = values::ReadString(info, 2);
  Napi::Env env = info.Env();
  QueueRequest(env, UninstallAsyncWorker::Instance(), info[0], [&](UninstallAsyncWorker& worker) {
    worker.AddPath(appName, regPath);
    worker.StartUninstallWithCppThread(env);
  });
  return values::MakeCString(env, "runUninstallAsyncWorker for " + appName + " request queued.");
}

Napi::Value GetDiskCapacityEntry(const Napi::CallbackInfo& info) {
  std::string path = values::ReadString(info, 0);
  return values::MakeNumber(info.Env(), GetDiskCapacity(path));
}

Napi::Value GetDeviceIdEntry(const Napi::CallbackInfo& info) {
  return values::MakeString(info.Env(), GetDeviceId());
}

Napi::Value GetAppVersionEntry(const Napi::CallbackInfo& info) {
  std::string name = values::ReadString(info, 0);
  std::string regPath = values::ReadString(info, 1);
  return values::MakeString(info.Env(), GetAppVersion(name, regPath));
}

Napi::Value GetMultiAppInfoEntry(const Napi::CallbackInfo& info) {
  Napi::Object query = values::ReadObject(info, 0);
  return GetMultiAppInfo(info.Env(), query);
}

Napi::Value GetAllAppListEntry(const Napi::CallbackInfo& info) {
  return GetAllAppList(info.Env());
}

Napi::Value GetAppsFolderInfoEntry(const Napi::CallbackInfo& info) {
  NotBuiltYet(info, "getAppsFolderInfo");
}

Napi::Value GetProductNameEntry(const Napi::CallbackInfo& info) {
  return values::MakeString(info.Env(), GetProductName());
}

Napi::Value StartAppEntry(const Napi::CallbackInfo& info) { NotBuiltYet(info, "startApp"); }

Napi::Value InitLoggerEntry(const Napi::CallbackInfo& info) {
  Logger::GetInstance().Init(info.Env(), info[0]);
  return values::MakeNull(info.Env());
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
    values::Check(env, napi_set_named_property(env, exports, row.name, function));
  }
  return exports;
}

napi_value Initialize(napi_env env, napi_value exports) {
  return Napi::RegisterModule(env, exports, InitModule);
}

napi_module gModule = {
    1,                          // nm_version
    0,                          // nm_flags
    "src/interface/addon.cpp",  // nm_filename
    Initialize,                 // nm_register_func
    "Hello",                    // nm_modname
    nullptr,                    // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

HELLO_LOAD_TIME_CTOR(_register_Hello) { napi_module_register(&gModule); }
