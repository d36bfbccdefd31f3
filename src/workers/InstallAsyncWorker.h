// The install worker: runInstallAsyncWorker's requests, each run by
// StartInstallation on a thread of its own.
#pragma once

#include <string>

#include "AsyncWorker.h"

struct InstallKind {
  static constexpr const char* kLogFile = "InstallAsyncWorker";
  static constexpr const char* kResourceName = "install";
  static constexpr size_t kFields = 3;  // installPath, appName, regPath
  static constexpr bool kFullResult = true;
};

class InstallAsyncWorker final : public AsyncWorker<InstallAsyncWorker, InstallKind> {
 public:
  // Both take the request that SetCallback made for this call.
  void AddPath(const JobRef& job, const std::string& installPath, const std::string& appName,
               const std::string& regPath);
  void StartInstallWithCppThread(Napi::Env env, const JobRef& job);

  // The installation flow; appends exactly one record for job.
  bool StartInstallation(Job& job, const std::string& installPath, const std::string& appName,
                         const std::string& regPath);

 private:
  friend class AsyncWorker<InstallAsyncWorker, InstallKind>;
  InstallAsyncWorker() = default;

  void RunFlow(Job& job, const Request& request) {
    StartInstallation(job, request[0], request[1], request[2]);
  }
};
