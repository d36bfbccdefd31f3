#include "BlurWorker.h"

#include <cstring>
#include <string>

#include "../common/Logger.h"
#include "../platform/win32.h"

static constexpr const char* kLogFile = "BlurWorker";

namespace {

struct AccentPolicy {
  int32_t accentState;
  int32_t accentFlags;
  uint32_t gradientColor;
  int32_t animationId;
};
static_assert(sizeof(AccentPolicy) == 16, "AccentPolicy is 16 bytes");

struct CompositionAttributeData {
  uint32_t attribute;
  void* data;
  uint32_t dataSize;
  uint32_t padding;  // zero, so the size also reads 16 as a 64-bit value
};
static_assert(sizeof(void*) != 8 || sizeof(CompositionAttributeData) == 24,
              "CompositionAttributeData is 24 bytes on 64-bit");

constexpr uint32_t kAccentPolicyAttribute = 19;
constexpr int32_t kAccentFlags = 2;
constexpr int32_t kBlurBehindAcrylic = 4;
constexpr uint32_t kAcrylicMinimumBuild = 17134;

// stdcall on x86, as every user32 entry point; a mismatch unbalances the stack.
using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, CompositionAttributeData*);

// Reached by name because the SDK does not declare it; user32 is already
// mapped in every GUI-capable process, so it is not loaded for this.
SetWindowCompositionAttributeFn ResolveEntryPoint() {
  HMODULE user32 = GetModuleHandleW(WIDE("user32"));
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<SetWindowCompositionAttributeFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
}

// Resolved once, while the module loads.
const SetWindowCompositionAttributeFn gSetWindowCompositionAttribute = ResolveEntryPoint();

}  // namespace

uint32_t GetOSVersion() {
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
  GetVersionExW(&info);
  HELLO_LOG(LogLevel::Info, "GetOSVersion", "OS build number: %d",
            static_cast<int>(info.dwBuildNumber));
  return info.dwBuildNumber;
}

Napi::Value SetComposition(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Value result = Napi::Boolean::New(env, false);
  uint32_t build = GetOSVersion();
  if (gSetWindowCompositionAttribute == nullptr) return result;

  // Anything but a typed array fails with the host's Error; its bytes are
  // read as its view shows them. A window handle is pointer-sized: 8 bytes in
  // a 64-bit process, 4 in a 32-bit one (what a 32-bit client's window gives).
  Napi::TypedArray handle = info[0].As<Napi::TypedArray>();
  if (handle.ByteLength() < sizeof(HWND)) {
    throw Napi::Error::New(env, "setComposition: the window handle buffer holds " +
                                    std::to_string(handle.ByteLength()) + " bytes, " +
                                    std::to_string(sizeof(HWND)) + " are needed");
  }
  const auto* bytes = static_cast<const uint8_t*>(handle.ArrayBuffer().Data());
  HWND window = nullptr;
  std::memcpy(&window, bytes + handle.ByteOffset(), sizeof(window));

  AccentPolicy policy;
  policy.accentState = info[1].ToNumber().Int32Value();
  policy.accentFlags = kAccentFlags;
  policy.gradientColor = info[2].ToNumber().Uint32Value();
  policy.animationId = 0;
  if (build < kAcrylicMinimumBuild && policy.accentState == kBlurBehindAcrylic) return result;

  CompositionAttributeData data;
  std::memset(&data, 0, sizeof(data));
  data.attribute = kAccentPolicyAttribute;
  data.data = &policy;
  data.dataSize = sizeof(policy);
  return Napi::Boolean::New(env, gSetWindowCompositionAttribute(window, &data) != 0);
}
