// Starting a program with the host's own rights: no elevation, no prompt.
#pragma once

#include <string>

#include "../platform/win32.h"

// Starts a complete command line, without waiting; false (with the Windows
// error in a record) when no process was created. With program, that file is
// started and the command line only gives its arguments; without it, the
// command line's first word is searched for.
bool LaunchApp(WString commandLine, const WString& program = WString());

// Starts an Apps-folder entry by its parsing name through the shell: the
// command line "explorer.exe shell:AppsFolder\" and the name, run by the
// system's own explorer.exe in the Windows directory. A program named
// explorer.exe that a search would find first (in the caller's folder or the
// current one) is never started. False, with a record, when the Windows
// directory is unknown or the start fails.
bool LaunchAppsFolderEntry(const std::string& parsingName);
