// Errors raised where no native caller can receive them (a delivery, a queued
// log record): reported as uncaught, as one thrown by any callback of the
// event loop.
#pragma once

#include <napi.h>

// Whether the environment can still run JavaScript. A terminated worker or
// an environment being torn down refuses every call that could: it then has
// no exception to report, and reporting one would only abort the process.
inline bool CanRunJs(napi_env env) {
  napi_value object = nullptr;
  napi_value value = nullptr;
  if (napi_create_object(env, &object) != napi_ok || napi_get_undefined(env, &value) != napi_ok)
    return false;
  return napi_set_named_property(env, object, "probe", value) == napi_ok;
}

// error reported as uncaught (a pending exception alone the host may only
// warn about); nothing when the environment is going away. Never throws.
inline void ReportUncaught(napi_env env, const Napi::Error& error) noexcept {
  try {
    if (!CanRunJs(env)) return;
    napi_value value = error.Value();
    if (value != nullptr) napi_fatal_exception(env, value);
  } catch (...) {
    // The error itself could not be read: nothing is left to report.
  }
}
