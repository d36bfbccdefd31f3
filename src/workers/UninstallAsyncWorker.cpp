#include "UninstallAsyncWorker.h"

#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/commonFunc.h"

static constexpr const char* kLogFile = "UninstallAsyncWorker";

void UninstallAsyncWorker::AddPath(const JobRef& job, const std::string& appName,
                                   const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "AddPath", "enter AddPath:appName=%s, regPath=%s", appName.c_str(),
            regPath.c_str());
  QueueRequest(job, {appName, regPath});
}

void UninstallAsyncWorker::StartUninstallWithCppThread(Napi::Env env, const JobRef& job) {
  HELLO_LOG(LogLevel::Info, "StartUninstallWithCppThread", "enter StartUninstallWithCppThread");
  StartThread(env, job);
}

UninstallCommand UninstallAsyncWorker::GetUninstallPath(const std::string& appName,
                                                        const std::string& regPath) {
  const AppRecord record = RegInquryInstallInfo(appName, regPath);
  const std::string& uninstallPath = RecordValue(record, "UninstallString");
  const std::string& uninstallRegHkey = RecordValue(record, "RegHkey");
  const std::string& uninstallRegPath = RecordValue(record, "RegPath");
  HELLO_LOG(LogLevel::Info, "GetUninstallPath",
            "uninstallPath=%s, uninstallRegHkey=%s, uninstallRegPath=%s", uninstallPath.c_str(),
            uninstallRegHkey.c_str(), uninstallRegPath.c_str());
  // Quotes are not special: a quoted program keeps them.
  UninstallSplit split = SplitUninstallCommand(uninstallPath);
  HELLO_LOG(LogLevel::Info, "GetUninstallPath", "exeFile=%s, para=%s", split.exeFile.c_str(),
            split.para.c_str());
  return {split.exeFile, split.para, uninstallRegHkey, uninstallRegPath};
}

bool UninstallAsyncWorker::StartUninstallation(Job& job, const std::string& appName,
                                               const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "StartUninstallation", "enter StartUninstallation");
  AppRecord record;
  if (appName.empty()) {
    PushResult(job, record, "Fail", "DisplayName is empty!", appName);
    HELLO_LOG(LogLevel::Error, "StartUninstallation", "displayName is empty");
    return false;
  }
  const UninstallCommand command = GetUninstallPath(appName, regPath);
  const std::string& exeFile = command[0];
  const std::string& para = command[1];
  if (exeFile.empty()) {
    PushResult(job, record, "Fail", "Get uninstall path is empty!", appName);
    HELLO_LOG(LogLevel::Error, "StartUninstallation",
              "get uninstall path is empty, displayName: %s", appName.c_str());
    return false;
  }
  // Only a program named by an absolute path can be tested before it starts.
  const std::string unquoted = ProgramToCheck(exeFile);
  if (!unquoted.empty()) {
    if (!PathExists(unquoted)) {
      PushResult(job, record, "Fail", "Uninstall path is not exist!", appName);
      HELLO_LOG(LogLevel::Error, "StartUninstallation", "get uninstall is not exist, exeFile: %s",
                unquoted.c_str());
      return false;
    }
  }
  const HKEY root = RootKeyFromName(command[2]);
  Handle process(StartProcess(exeFile, para));
  if (!process) {
    PushResult(job, record, "Cancel", "Start uninstall process fail!", appName);
    HELLO_LOG(LogLevel::Info, "StartUninstallation",
              "Start uninstall process fail, displayName: %s", appName.c_str());
    return false;
  }
  // The uninstaller's own process is never waited for (it may hand its work
  // to another and exit): only the application's key tells.
  RegWatcher(root, command[3], kUninstallWatchLimits, &job.stop);
  process.Reset();
  record = RegInquryInstallInfo(appName, regPath);
  if (record.empty()) {
    PushResult(job, record, "Success", "NULL", appName);
    return true;
  }
  PushResult(job, record, "Fail", "The app is still in registry!", appName);
  HELLO_LOG(LogLevel::Info, "StartUninstallation", "the app is still in registry, displayName: %s",
            appName.c_str());
  return false;
}
