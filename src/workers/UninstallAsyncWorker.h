// The uninstall worker: runUninstallAsyncWorker's requests, each run by
// StartUninstallation on a thread of its own.
#pragma once

#include <string>

#include "AppLookup.h"
#include "RequestRunner.h"

// How an application is uninstalled: its uninstall command split in two, and
// the key whose going tells that the uninstallation is done.
struct UninstallCommand {
  std::string exeFile;  // quotes as stored
  std::string para;
  FoundKey key;  // root null when the application was not found
};

class UninstallAsyncWorker final : public RequestRunner {
 public:
  // Made on first use and never destroyed, as the install worker.
  static UninstallAsyncWorker& Instance();

  // Both take the request that SetCallback made for this call.
  void AddPath(const JobRef& job, const std::string& appName, const std::string& regPath);
  void StartUninstallWithCppThread(Napi::Env env, const JobRef& job);

  // The uninstallation flow: the outcome of one request; stop ends its wait
  // for the application's key.
  static Outcome StartUninstallation(const UninstallRequest& request, WatchStop& stop);
  // The application's uninstall command, split at the first space after the
  // first ".exe", and its key; all empty when it is not found.
  static UninstallCommand GetUninstallPath(const std::string& appName, const std::string& regPath);

 private:
  UninstallAsyncWorker() : RequestRunner("UninstallAsyncWorker", "uninstall") {}
  Outcome RunFlow(const Request& request, WatchStop& stop) override;
  std::string SerialKey(const Request& request) const override;
};
