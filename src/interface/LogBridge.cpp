#include "LogBridge.h"

#include <atomic>

#include "../common/Logger.h"

namespace {

// What crosses between the modules: plain C, and nothing thrown across (each
// module has its own C++ runtime).
struct Bridge {
  uint32_t version;
  int (*emit)(int32_t level, const char* file, const char* text) noexcept;
};

constexpr uint32_t kBridgeVersion = 1;
constexpr napi_type_tag kBridgeTag = {0x6f3c2a9e51d84b07ULL, 0xa1e4c87d2b9f6035ULL};

int EmitHere(int32_t level, const char* file, const char* text) noexcept {
  try {
    Logger::GetInstance().Emit(level, file, text);
    return 0;
  } catch (...) {
    // Only a record of the callback's own thread can throw, and the
    // companion writes none there.
    return -1;
  }
}

Bridge ownBridge = {kBridgeVersion, &EmitHere};
// The module it belongs to is pinned: once attached, a bridge stays valid.
std::atomic<const Bridge*> attached{nullptr};

}  // namespace

Napi::Value LogBridgeValue(Napi::Env env) {
  Napi::External<Bridge> value = Napi::External<Bridge>::New(env, &ownBridge);
  if (napi_type_tag_object(env, value, &kBridgeTag) != napi_ok) throw Napi::Error::New(env);
  return value;
}

bool AttachLogBridge(Napi::Env env, Napi::Value value) {
  if (!value.IsExternal()) return false;
  bool tagged = false;
  if (napi_check_object_type_tag(env, value, &kBridgeTag, &tagged) != napi_ok || !tagged)
    return false;
  const Bridge* bridge = value.As<Napi::External<Bridge>>().Data();
  if (bridge == nullptr || bridge->version != kBridgeVersion) return false;
  attached.store(bridge);
  // Every record of the companion, on any of its threads, goes to the bridge.
  Logger::ForwardRecords(&ForwardToLogBridge);
  return true;
}

void ForwardToLogBridge(int32_t level, const char* file, const char* text) {
  const Bridge* bridge = attached.load();
  if (bridge != nullptr) bridge->emit(level, file, text);
}
