#include "InstallAsyncWorker.h"

#include "../common/commonFunc.h"

static constexpr const char* kLogFile = "InstallAsyncWorker";

void InstallAsyncWorker::AddPath(const JobRef& job, const std::string& installPath,
                                 const std::string& appName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "AddPath", "enter AddPath:installPath=%s, appName=%s, regPath=%s",
            installPath.c_str(), appName.c_str(), regPath.c_str());
  QueueRequest(job, {installPath, appName, regPath});
}

void InstallAsyncWorker::StartInstallWithCppThread(Napi::Env env, const JobRef& job) {
  HELLO_LOG(LogLevel::Info, "StartInstallWithCppThread", "enter StartInstallWithCppThread");
  StartThread(env, job);
}

bool InstallAsyncWorker::StartInstallation(Job& job, const std::string& installPath,
                                           const std::string& appName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "StartInstallation", "enter StartInstallation");
  AppRecord record;
  if (installPath.empty()) {
    PushResult(job, record, "Fail", "Install path is empty!", appName);
    HELLO_LOG(LogLevel::Error, "StartInstallation", "install path is empty, displayName: %s",
              appName.c_str());
    return false;
  }
  if (!PathExists(installPath)) {
    PushResult(job, record, "Fail", "Install path is not exist!", appName);
    HELLO_LOG(LogLevel::Error, "StartInstallation",
              "install path is not exist, installationPath: %s", installPath.c_str());
    return false;
  }
  if (appName.empty()) {
    PushResult(job, record, "Fail", "DisplayName is empty!", appName);
    HELLO_LOG(LogLevel::Error, "StartInstallation", "displayName is empty");
    return false;
  }
  // Whether the installer started does not matter: only the registry decides.
  StartProcessAndWait(installPath, "");
  record = RegInquryInstallInfo(appName, regPath);
  if (!record.empty()) {
    const std::string displayName = RecordValue(record, "DisplayName");
    PushResult(job, record, "Success", "NULL", displayName);
    return true;
  }
  PushResult(job, record, "Fail", "Cannot find the app from registry!", appName);
  HELLO_LOG(LogLevel::Info, "StartInstallation",
            "cannot find the app from registry, displayName: %s", appName.c_str());
  return false;
}
