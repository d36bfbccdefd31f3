// watchApps's calls in the "HelloApps" module (WatchBinding.cpp).
#pragma once

#include <napi.h>

// Adds `subscribe` and `unsubscribe` to the module's exports.
void AddWatchExports(Napi::Env env, Napi::Object exports);
