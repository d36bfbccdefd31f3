// runInstaller's and runUninstaller's calls in the "HelloApps" module
// (InstallBinding.cpp).
#pragma once

#include <napi.h>

// Adds `runInstaller` and `runUninstaller` to the module's exports.
void AddInstallExports(Napi::Env env, Napi::Object exports);
