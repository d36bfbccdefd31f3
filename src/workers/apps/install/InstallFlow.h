// runInstaller's and runUninstaller's native work: start the program, follow
// it and every process it starts to their end, wait for the application's
// entry to appear, change or go, and say what happened from the exit code
// and the entries read before and after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../../../common/InstallerType.h"
#include "../../../common/RegistryWatch.h"
#include "InstallEntries.h"

struct InstallerRequest {
  std::string file;  // a full path
  InstallerType type = InstallerType::Exe;
  bool silent = true;
  bool hasArgs = false;
  std::vector<std::string> args;
  EntryExpect expect;
  bool elevate = true;
  std::string log;
  DWORD registrationMs = 60000;
  DWORD timeoutMs = 30 * 60 * 1000;
};

struct UninstallerRequest {
  EntryExpect app;  // Id or Name
  bool silent = true;
  bool elevate = true;
  DWORD removalMs = 120000;
  DWORD timeoutMs = 30 * 60 * 1000;
};

struct RunOutcome {
  // A rejection instead of an outcome (nothing was started): its code and
  // message.
  std::string errorCode;
  std::string errorMessage;

  std::string status;
  std::optional<DWORD> exitCode;
  bool rebootRequired = false;
  InstallerType installerType = InstallerType::Exe;
  std::optional<apps::AppEntry> app;
  std::optional<apps::AppEntry> previous;
  EntryChanges changes;  // runInstaller's outcomes only
  std::string message;
  uint64_t elapsedMs = 0;
};

// stop ends the waits on the registry at once (the caller is gone); the
// processes are still followed to their end, so that the next installer
// starts after this one.
RunOutcome RunInstaller(const InstallerRequest& request, WatchStop& stop);
RunOutcome RunUninstaller(const UninstallerRequest& request, WatchStop& stop);
