// The uninstall worker: runUninstallAsyncWorker's requests, each run by
// StartUninstallation on a thread of its own.
#pragma once

#include <array>
#include <string>

#include "AsyncWorker.h"

struct UninstallKind {
  static constexpr const char* kLogFile = "UninstallAsyncWorker";
  static constexpr const char* kResourceName = "uninstall";
  static constexpr size_t kFields = 2;  // appName, regPath
  static constexpr bool kFullResult = false;
};

// exeFile (quotes as stored), para, uninstallRegHkey, uninstallRegPath.
using UninstallCommand = std::array<std::string, 4>;

class UninstallAsyncWorker final : public AsyncWorker<UninstallAsyncWorker, UninstallKind> {
 public:
  // Both take the request that SetCallback made for this call.
  void AddPath(const JobRef& job, const std::string& appName, const std::string& regPath);
  void StartUninstallWithCppThread(Napi::Env env, const JobRef& job);

  // The uninstallation flow; appends exactly one record for job.
  bool StartUninstallation(Job& job, const std::string& appName, const std::string& regPath);
  // The application's uninstall command, split at the first space after the
  // first ".exe"; four empty strings when it is not found.
  static UninstallCommand GetUninstallPath(const std::string& appName, const std::string& regPath);

 private:
  friend class AsyncWorker<UninstallAsyncWorker, UninstallKind>;
  UninstallAsyncWorker() = default;

  void RunFlow(Job& job, const Request& request) {
    StartUninstallation(job, request[0], request[1]);
  }
};
