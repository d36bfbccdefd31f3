// How each Node-API module of the package registers itself: HELLO_NODE_MODULE
// (Name, InitModule, "source file") gives it the module name "Name", registers it from a
// load-time constructor exported as `_register_Name_`, and exports the
// standard entry `napi_register_module_v1` for the loads that come after
// every environment that had it has ended. The first initialisation pins the
// module.
#pragma once

#include <napi.h>

#include "../platform/module_ctor.h"
#include "../platform/win32.h"

namespace registration {

// A module's threads (a request waiting for an installer, a delivery in
// progress, the live inventory's watch) may outlive the environment that
// loaded it, and when the last such environment goes the host unloads the
// module: on Windows with the loader lock held, under threads still running
// its code. So the module is never unloaded. Done at the first
// initialisation rather than in the load-time constructor: nothing of the
// module runs, joins or waits on a path the loader runs. Inline and hidden,
// so each module pins itself.
inline bool PinModule() {
  HMODULE self = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&PinModule), &self) != FALSE;
}

template <Napi::Object (*Init)(Napi::Env, Napi::Object)>
napi_value Initialize(napi_env env, napi_value exports) {
  static const bool pinned = PinModule();
  (void)pinned;
  return Napi::RegisterModule(env, exports, Init);
}

}  // namespace registration

// The host keeps the constructor's registration only while an environment
// holds the module, and the module is pinned, so the constructor never runs
// again: a load after every environment that had it has ended (workers one
// after another, a reload) finds the module through the standard entry
// instead. The host looks it up whenever no registration arrived while the
// file was opened, and gives it the default Node-API version, 8, as it gives
// the constructor's registration; so no version entry is exported.
#define HELLO_NODE_MODULE(name, init, file)                                          \
  namespace {                                                                        \
  napi_module g##name##Module = {                                                    \
      1,                                                                             \
      0,                                                                             \
      file,                                                                          \
      registration::Initialize<init>,                                                \
      #name,                                                                         \
      nullptr,                                                                       \
      {nullptr, nullptr, nullptr, nullptr},                                          \
  };                                                                                 \
  }                                                                                  \
  HELLO_LOAD_TIME_CTOR(_register_##name) { napi_module_register(&g##name##Module); } \
  HELLO_MODULE_ENTRY(napi_register_module_v1)(napi_env env, napi_value exports) {    \
    return registration::Initialize<init>(env, exports);                             \
  }
