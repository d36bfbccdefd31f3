#include "UninstallAsyncWorker.h"

#include "../common/ElevatedStart.h"
#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/Paths.h"
#include "UninstallWait.h"

static constexpr const char* kLogFile = "UninstallAsyncWorker";

UninstallAsyncWorker& UninstallAsyncWorker::Instance() {
  static UninstallAsyncWorker* const instance = new UninstallAsyncWorker();
  return *instance;
}

void UninstallAsyncWorker::AddPath(const JobRef& job, const std::string& appName,
                                   const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "AddPath", "enter AddPath:appName=%s, regPath=%s", appName.c_str(),
            regPath.c_str());
  QueueRequest(job, UninstallRequest{appName, regPath});
}

void UninstallAsyncWorker::StartUninstallWithCppThread(Napi::Env env, const JobRef& job) {
  HELLO_LOG(LogLevel::Info, "StartUninstallWithCppThread", "enter StartUninstallWithCppThread");
  StartThread(env, job);
}

Outcome UninstallAsyncWorker::RunFlow(const Request& request, WatchStop& stop) {
  return StartUninstallation(std::get<UninstallRequest>(request), stop);
}

// One application: its display name, as the lookup compares it.
std::string UninstallAsyncWorker::SerialKey(const Request& request) const {
  return std::get<UninstallRequest>(request).appName;
}

UninstallCommand UninstallAsyncWorker::GetUninstallPath(const std::string& appName,
                                                        const std::string& regPath) {
  FoundApp found = RegFindAppToStart(appName, regPath);
  const AppRecord& record = found.record;
  const std::string& uninstallPath = RecordValue(record, "UninstallString");
  const std::string& uninstallRegHkey = RecordValue(record, "RegHkey");
  const std::string& uninstallRegPath = RecordValue(record, "RegPath");
  HELLO_LOG(LogLevel::Info, "GetUninstallPath",
            "uninstallPath=%s, uninstallRegHkey=%s, uninstallRegPath=%s", uninstallPath.c_str(),
            uninstallRegHkey.c_str(), uninstallRegPath.c_str());
  // A quoted program keeps its quotes.
  UninstallSplit split = SplitUninstallCommand(uninstallPath, UninstallProgramExists);
  HELLO_LOG(LogLevel::Info, "GetUninstallPath", "exeFile=%s, para=%s", split.exeFile.c_str(),
            split.para.c_str());
  return {split.exeFile, split.para, std::move(found.key)};
}

Outcome UninstallAsyncWorker::StartUninstallation(const UninstallRequest& request,
                                                  WatchStop& stop) {
  const std::string& appName = request.appName;
  HELLO_LOG(LogLevel::Info, "StartUninstallation", "enter StartUninstallation");
  if (appName.empty()) {
    HELLO_LOG(LogLevel::Error, "StartUninstallation", "displayName is empty");
    return RequestOutcome("Fail", "DisplayName is empty!", appName);
  }
  const UninstallCommand command = GetUninstallPath(appName, request.regPath);
  const std::string& exeFile = command.exeFile;
  const std::string& para = command.para;
  if (exeFile.empty()) {
    HELLO_LOG(LogLevel::Error, "StartUninstallation",
              "get uninstall path is empty, displayName: %s", appName.c_str());
    return RequestOutcome("Fail", "Get uninstall path is empty!", appName);
  }
  // What is tested is what starts: the program with its references expanded.
  // Only a program named by an absolute path can be tested before it starts.
  const UninstallProgram program = ProgramOfCommand(exeFile);
  if (!program.usable || (!program.checked.empty() && !PathExists(program.checked))) {
    HELLO_LOG(LogLevel::Error, "StartUninstallation", "get uninstall is not exist, exeFile: %s",
              program.shown.c_str());
    return RequestOutcome("Fail", "Uninstall path is not exist!", appName);
  }
  // A per-user entry's uninstaller acts on the user's own install: elevated,
  // it would run as another account, and any program of the user can name it.
  Handle process(
      StartProcess(program.started, para,
                   IsMachineWide(command.key) ? StartRights::Elevated : StartRights::User));
  if (!process) {
    HELLO_LOG(LogLevel::Info, "StartUninstallation",
              "Start uninstall process fail, displayName: %s", appName.c_str());
    return RequestOutcome("Cancel", "Start uninstall process fail!", appName);
  }
  // The uninstaller's own process is never waited for (it may hand its work
  // to another and exit): only the application's key tells.
  RegWatcher(command.key, kUninstallWatchLimits, &stop);
  process.Reset();
  if (RegInquryInstallInfo(appName, request.regPath).record.empty())
    return RequestOutcome("Success", "NULL", appName);
  HELLO_LOG(LogLevel::Info, "StartUninstallation", "the app is still in registry, displayName: %s",
            appName.c_str());
  return RequestOutcome("Fail", "The app is still in registry!", appName);
}
