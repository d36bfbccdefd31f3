// The programs an install or an uninstall starts and their parameters: the
// silent switches of each installer technology, Windows Installer through
// msiexec by its full path, and an entry's uninstall command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../../../common/InstallerType.h"
#include "../../../platform/win32.h"
#include "InstallEntries.h"

struct StartCommand {
  std::string program;  // a path without quotes
  std::string parameters;
  // Set when the program's own path could not be had, to the Windows error:
  // there is nothing to start.
  std::optional<DWORD> pathError;
};

// The parameters of a caller's argument list, each quoted as a program's C
// runtime splits them back.
std::string JoinArguments(const std::vector<std::string>& args);

// msiexec.exe in the system folder, as the system reports that folder;
// nullopt (with a record, and the error as the last error) without it.
std::optional<std::string> MsiexecPath();

struct InstallerCommandOptions {
  bool silent = true;
  bool hasArgs = false;
  std::vector<std::string> args;  // replace the default switches
  std::string log;                // the installer's own log, where it has one
};

// Whether a type has silent switches of its own.
bool HasSilentSwitches(InstallerType type);

StartCommand InstallerCommand(InstallerType type, const std::string& file,
                              const InstallerCommandOptions& options);

// An entry's uninstall command, or why there is none to run.
struct UninstallCommand {
  // Unusable: its program's path still holds a %name% once expanded.
  enum class Problem { None, NoCommand, NoSilentSwitches, Unusable } problem = Problem::None;
  StartCommand command;
  std::string checked;  // what to test for existence: an absolute path, or empty
  InstallerType type = InstallerType::Exe;  // whose exit codes it returns
  std::string source;                       // which value it came from, for the log
};

UninstallCommand EntryUninstallCommand(const apps::AppEntry& entry, bool silent);
