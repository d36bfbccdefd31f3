// Registration of the "HelloApps" module, the companion of "Hello" and the
// home of every call beyond Hello's fixed export table. Each call has its
// folder beside this file and adds its own exports: watch/ (watchApps's
// subscribe and unsubscribe), entries/ (listApps), promises/ (the promise
// forms' native calls).
#include <napi.h>

#include "../ModuleRegistration.h"
#include "entries/AppEntryValue.h"
#include "promises/PromiseForms.h"
#include "watch/WatchBinding.h"

namespace {

Napi::Object InitModule(Napi::Env env, Napi::Object exports) {
  AddWatchExports(env, exports);
  AddEntriesExports(env, exports);
  AddPromiseForms(env, exports);
  return exports;
}

}  // namespace

HELLO_NODE_MODULE(HelloApps, InitModule, "src/interface/apps/HelloApps.cpp")
