// The install worker: runInstallAsyncWorker's requests, each run by
// StartInstallation on a thread of its own.
#pragma once

#include <string>

#include "RequestRunner.h"

class InstallAsyncWorker final : public RequestRunner {
 public:
  // Made on first use and never destroyed: a request thread may still be
  // running (waiting for an installer) while the process exits, and must not
  // find its worker freed under it.
  static InstallAsyncWorker& Instance();

  // Both take the request that SetCallback made for this call.
  void AddPath(const JobRef& job, const std::string& installPath, const std::string& appName,
               const std::string& regPath);
  void StartInstallWithCppThread(Napi::Env env, const JobRef& job);

  // The installation flow: the outcome of one request.
  static Outcome StartInstallation(const InstallRequest& request);

 private:
  InstallAsyncWorker() : RequestRunner("InstallAsyncWorker", "install") {}
  Outcome RunFlow(const Request& request, WatchStop& stop) override;
  std::string SerialKey(const Request& request) const override;
};
