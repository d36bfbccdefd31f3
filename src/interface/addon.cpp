// Registration of the "Hello" module and its twelve exports.
#include <napi.h>

#include <string>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/Values.h"
#include "../common/commonFunc.h"
#include "../platform/module_ctor.h"
#include "../workers/BlurWorker.h"
#include "../workers/InstallAsyncWorker.h"
#include "../workers/RegistrySyncWorker.h"
#include "../workers/UninstallAsyncWorker.h"
#include "inventory_results.h"

static constexpr const char* kLogFile = "addon";

namespace {

// ---- starting an application -----------------------------------------------

// How an application can be started: kind 1 holds an Apps-folder parsing
// name, kind 2 a registry "DisplayIcon" value, kind 0 nothing.
struct StartTarget {
  std::string text;
  int32_t kind = 0;
};

constexpr int32_t kNothingFound = 0;
constexpr int32_t kAppsFolderTarget = 1;
constexpr int32_t kRegistryTarget = 2;

StartTarget FindStartTarget(const std::string& displayName) {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  // The exact name wins over one that only occurs inside it, wherever it
  // stands; an empty name would occur inside every name, so it never matches.
  const AppsFolderEntry* contained = nullptr;
  for (const AppsFolderEntry& entry : entries) {
    const std::string& name = entry[0];
    if (name.empty()) continue;
    if (name == displayName) return {entry[1], kAppsFolderTarget};
    if (contained == nullptr && displayName.find(name) != std::string::npos) contained = &entry;
  }
  if (contained != nullptr) return {(*contained)[1], kAppsFolderTarget};

  AppRecord record = RegInquryInstallInfo(displayName, std::string());
  if (!record.empty()) return {RecordValue(record, "DisplayIcon"), kRegistryTarget};
  return {std::string(), kNothingFound};
}

Napi::Value StartApp(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  if (!values::IsString(info, 0)) return values::MakeNull(env);
  const std::string displayName = values::ReadString(info, 0);
  const StartTarget target = FindStartTarget(displayName);
  if (target.kind == kAppsFolderTarget) {
    const WString commandLine = StringToWstring("explorer.exe shell:AppsFolder\\" + target.text);
    return values::MakeBoolean(env, LaunchApp(commandLine));
  }
  if (target.kind == kRegistryTarget) {
    const std::string path = ExtractExePath(target.text);
    if (!path.empty() && PathExists(path)) {
      // The application is not waited for; a refused start still counts as made.
      Handle process(StartProcess(path, std::string()));
      return values::MakeBoolean(env, true);
    }
    HELLO_LOG(LogLevel::Error, "StartApp", "start app fail, %s is not exist", displayName.c_str());
    return values::MakeBoolean(env, false);
  }
  return values::MakeBoolean(env, false);
}

// ---- the export table ------------------------------------------------------

// SetCallback, AddPath, then the thread, the request handed from one to the
// next (a log callback may make another request in between). Should a later
// step throw (a log callback that throws), the request is undone so that
// nothing of it holds the host open.
template <typename Worker, typename Steps>
void MakeRequest(Napi::Env env, Worker& worker, Napi::Value callback, Steps steps) {
  const typename Worker::JobRef job = worker.SetCallback(env, callback);
  try {
    steps(worker, job);
  } catch (...) {
    worker.Drop(job);
    throw;
  }
}

Napi::Value RunInstallAsyncWorker(const Napi::CallbackInfo& info) {
  // Every argument is read before any worker state is touched.
  std::string installPath = values::ReadString(info, 1);
  std::string appName = values::ReadString(info, 2);
  std::string regPath = values::ReadString(info, 3);
  Napi::Env env = info.Env();
  MakeRequest(env, InstallAsyncWorker::Instance(), info[0],
              [&](InstallAsyncWorker& worker, const InstallAsyncWorker::JobRef& job) {
                worker.AddPath(job, installPath, appName, regPath);
                worker.StartInstallWithCppThread(env, job);
              });
  return values::MakeCString(env, "runInstallAsynWorker for " + installPath + " request queued.");
}

Napi::Value RunUninstallAsyncWorker(const Napi::CallbackInfo& info) {
  std::string appName = values::ReadString(info, 1);
  std::string regPath = values::ReadString(info, 2);
  Napi::Env env = info.Env();
  MakeRequest(env, UninstallAsyncWorker::Instance(), info[0],
              [&](UninstallAsyncWorker& worker, const UninstallAsyncWorker::JobRef& job) {
                worker.AddPath(job, appName, regPath);
                worker.StartUninstallWithCppThread(env, job);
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

Napi::Value GetAllAppListEntry(const Napi::CallbackInfo& info) { return GetAllAppList(info.Env()); }

Napi::Value GetAppsFolderInfoEntry(const Napi::CallbackInfo& info) {
  return GetAppsFolderInfo(info.Env());
}

Napi::Value GetProductNameEntry(const Napi::CallbackInfo& info) {
  return values::MakeString(info.Env(), GetProductName());
}

Napi::Value StartAppEntry(const Napi::CallbackInfo& info) { return StartApp(info); }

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

// The module's threads (a request waiting for an installer, a delivery in
// progress) may outlive the environment that loaded it, and when the last
// such environment goes the host unloads the module: on Windows with the
// loader lock held, under threads still running its code. So the module is
// never unloaded. Done here, once, rather than in a load-time constructor:
// nothing of the module runs, joins or waits on a path the loader runs.
bool PinModule() {
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&PinModule), &self) != FALSE;
}

napi_value Initialize(napi_env env, napi_value exports) {
  static const bool pinned = PinModule();
  (void)pinned;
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

// The host keeps the constructor's registration only while an environment
// holds the module, and the module is pinned, so the constructor never runs
// again: a load after every environment that had it has ended (workers one
// after another, a reload) finds the module through this standard entry
// instead. The host looks it up whenever no registration arrived while the
// file was opened, and gives it the default Node-API version, 8, as it gives
// the constructor's registration; so no version entry is exported.
HELLO_MODULE_ENTRY(napi_register_module_v1)(napi_env env, napi_value exports) {
  return Initialize(env, exports);
}
