// Paths as the module tests them and starts them.
#pragma once

#include <optional>
#include <string>

#include "../platform/win32.h"

// Whether a file or directory of that name exists; false for an empty path,
// without a call.
bool PathExists(const std::string& path);

// text with its %name% references replaced by the process environment's
// values, as ExpandEnvironmentStringsW replaces them (an unknown name stays as
// written); text itself when the expansion fails.
WString ExpandEnvironment(const WString& text);

// The system's own folders that its programs are started from.
enum class SystemFolder {
  Windows,  // GetSystemWindowsDirectoryW: the shared one, never a user's own
  System,   // GetSystemDirectoryW: System32 (or what the process sees as it)
};

// The full path of the system program name in folder, as the system reports
// that folder. Never taken from the environment: its variables are the
// caller's parent's to set, and would choose what runs, elevated too.
// Without the folder: nullopt, a record under operation naming the failed
// call and its Windows error, and that error as the last error.
std::optional<WString> SystemProgramPath(SystemFolder folder, const WCHAR* name,
                                         const char* operation);

// A program's path as it will be started and so as it is to be tested: its
// references expanded, since the shell expands them in the file it starts.
// Empty when the expanded path still holds a "%name%": the program, or the
// command interpreter of a script, may expand it again under the elevated
// process's environment and so start another file than the one tested.
std::string ProgramPathToStart(const std::string& path);

// The program of an uninstall command (as split, quotes kept) as it starts.
struct UninstallProgram {
  // False when its expanded path still holds a "%name%".
  bool usable = true;
  // What is started: expanded, in quotes again when it was quoted.
  std::string started;
  // What is tested for existence: the expanded path without quotes when it
  // is absolute (holds ":\"); empty for a bare name, which is not tested.
  std::string checked;
  // The quote-free path for the records: expanded when usable.
  std::string shown;
};
UninstallProgram ProgramOfCommand(const std::string& exeFile);

// Whether a program of an uninstall command exists as it would start: an
// absolute path, expanded; false for anything else. The command split's test.
bool UninstallProgramExists(const std::string& program);
