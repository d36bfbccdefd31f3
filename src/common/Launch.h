// Starting a program with the host's own rights: no elevation, no prompt.
#pragma once

#include "../platform/win32.h"

// Starts a complete command line, without waiting; false (with the Windows
// error in a record) when no process was created.
bool LaunchApp(WString commandLine);
