/*
 * Runs one installer per request and judges the result by the registry, not by how the installer
 * ended. AddPath queues the request under its job and StartInstallWithCppThread starts a thread
 * for that job. RunFlow then unpacks the request for StartInstallation, which checks its input,
 * waits for the installer and looks the application up.
 */
#include "InstallAsyncWorker.h"

#include "../common/ElevatedStart.h"
#include "../common/Logger.h"
#include "../common/Paths.h"
#include "AppLookup.h"

static constexpr const char* kLogFile = "InstallAsyncWorker";

InstallAsyncWorker& InstallAsyncWorker::Instance() {
  // Initialising a local static is thread-safe, so simultaneous first calls still share one
  // worker.
  static InstallAsyncWorker* const instance = new InstallAsyncWorker();
  return *instance;
}

void InstallAsyncWorker::AddPath(const JobRef& job, const std::string& installPath,
                                 const std::string& appName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "AddPath", "enter AddPath:installPath=%s, appName=%s, regPath=%s",
            installPath.c_str(), appName.c_str(), regPath.c_str());
  QueueRequest(job, InstallRequest{installPath, appName, regPath});
}

void InstallAsyncWorker::StartInstallWithCppThread(Napi::Env env, const JobRef& job) {
  HELLO_LOG(LogLevel::Info, "StartInstallWithCppThread", "enter StartInstallWithCppThread");
  StartThread(env, job);
}

// The stop object is ignored: an installation that has begun runs until StartInstallation returns.
Outcome InstallAsyncWorker::RunFlow(const Request& request, WatchStop&) {
  return StartInstallation(std::get<InstallRequest>(request));
}

// One installer path, however its letters and separators are written.
std::string InstallAsyncWorker::SerialKey(const Request& request) const {
  // "c:/Setup/a.exe" and "C:\setup\A.exe" both give "C:\SETUP\A.EXE". Only a to z are folded, and
  // references stay unexpanded, so a path written with a variable gets a different key from its
  // expanded form.
  std::string key = std::get<InstallRequest>(request).installPath;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return key;
}

Outcome InstallAsyncWorker::StartInstallation(const InstallRequest& request) {
  const std::string& installPath = request.installPath;
  const std::string& appName = request.appName;
  HELLO_LOG(LogLevel::Info, "StartInstallation", "enter StartInstallation");
  if (installPath.empty()) {
    HELLO_LOG(LogLevel::Error, "StartInstallation", "install path is empty, displayName: %s",
              appName.c_str());
    return RequestOutcome("Fail", "Install path is empty!", appName);
  }
  // The installer is tested as it will start: with its references expanded.
  const std::string installer = ProgramPathToStart(installPath);
  if (!PathExists(installer)) {
    HELLO_LOG(LogLevel::Error, "StartInstallation",
              "install path is not exist, installationPath: %s", installPath.c_str());
    return RequestOutcome("Fail", "Install path is not exist!", appName);
  }
  // RegGetKeyValue reads a missing DisplayName as empty text, so an empty name could not single
  // out an entry.
  if (appName.empty()) {
    HELLO_LOG(LogLevel::Error, "StartInstallation", "displayName is empty");
    return RequestOutcome("Fail", "DisplayName is empty!", appName);
  }
  // A per-user entry that the installer leaves as it was is not its work: any
  // program of the user can write one under any name.
  const PerUserEntries before = PerUserEntries::Read(appName, request.regPath);
  // Whether the installer started does not matter: only the registry decides.
  StartProcessAndWait(installer, "");
  // This lookup relies on the snapshot taken before the start; taken later, it would already
  // contain the installer's own entry.
  AppRecord record =
      RegFindAppToStart(appName, request.regPath, [&](const FoundKey& key, HKEY open) {
        return !before.Unchanged(key, open);
      }).record;
  if (!record.empty()) {
    // Copied out first, because RecordValue returns a reference and the record is moved away in
    // the next statement.
    std::string displayName = RecordValue(record, "DisplayName");
    return RequestOutcome("Success", "NULL", std::move(displayName), std::move(record));
  }
  HELLO_LOG(LogLevel::Info, "StartInstallation",
            "cannot find the app from registry, displayName: %s", appName.c_str());
  return RequestOutcome("Fail", "Cannot find the app from registry!", appName);
}
