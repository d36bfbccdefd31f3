// What an installer's or uninstaller's exit code means, by its technology:
// whether it succeeded, whether the user cancelled, whether a restart is
// needed, and the known meaning of a failure, for the message a store shows.
#pragma once

#include <string>

#include "../platform/win32.h"
#include "InstallerType.h"

enum class ExitKind { Success, Cancelled, Failed };

struct ExitMeaning {
  ExitKind kind = ExitKind::Failed;
  bool rebootRequired = false;
  // The known meaning, lower case, without a full stop; null when the code
  // has none (0, and codes this table does not know).
  const char* meaning = nullptr;
};

ExitMeaning MeaningOfExitCode(InstallerType type, DWORD code);

// One line for a message: the meaning and the code ("another installation
// is in progress (exit code 1618)"), or "exit code N" when none is known.
std::string DescribeExitCode(InstallerType type, DWORD code);
