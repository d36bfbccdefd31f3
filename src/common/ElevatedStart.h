// Starting a program elevated: the shell verb "runas", which asks the user for
// administrator rights. A declined prompt is a failed start. A program that
// only a per-user entry names is started the same way without elevation.
#pragma once

#include <string>

#include "../platform/win32.h"

enum class StartRights { Elevated, User };

// Hands back the new process's handle, which the caller closes. Null on
// failure, or when the shell hands back no process.
HANDLE StartProcess(const std::string& appPath, const std::string& para,
                    StartRights rights = StartRights::Elevated);
// Waits for the started program to end; false when it could not be started.
bool StartProcessAndWait(const std::string& appPath, const std::string& para,
                         StartRights rights = StartRights::Elevated);
