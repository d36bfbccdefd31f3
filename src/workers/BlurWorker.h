// The blurred, tinted accent backdrop of the client's window.
#pragma once

#include <napi.h>

#include <cstdint>

// The operating system's build number (one log record per call).
uint32_t GetOSVersion();

// setComposition(window handle buffer, accent state, gradient colour).
Napi::Value SetComposition(const Napi::CallbackInfo& info);
