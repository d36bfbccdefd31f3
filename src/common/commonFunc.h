// Platform utilities: UTF-8 <-> UTF-16, paths, processes, disks and the
// shell's Apps folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../platform/win32.h"
#include "TextConversion.h"

bool PathExists(const std::string& path);
std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to);

// Whole mebibytes free to the caller on the drive of path's first byte; -1 on
// failure.
int32_t GetDiskCapacity(const std::string& path);

// Starts a complete command line with the host's rights, without waiting.
bool LaunchApp(WString commandLine);
// Starts a program elevated ("runas"); the caller closes the handle. Null on
// failure, or when the shell hands back no process.
HANDLE StartProcess(const std::string& appPath, const std::string& para);
// Starts a program elevated and waits for it to end; false when it could not
// be started.
bool StartProcessAndWait(const std::string& appPath, const std::string& para);

// [display name, parsing name] of one Apps-folder item.
using AppsFolderEntry = std::vector<std::string>;
void GetAppsFolderInfo(std::vector<AppsFolderEntry>& entries);
std::string GetItemDisplayName(IShellItem* item, SIGDN kind);
