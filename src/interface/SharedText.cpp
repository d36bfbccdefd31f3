#include "SharedText.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using MakeInterned = napi_status(NAPI_CDECL*)(napi_env, const char*, size_t, napi_value*);

// Looked up in the host rather than imported: older hosts lack it, and the
// module loads in them all the same.
MakeInterned FindMakeInterned() {
  const char* const name = "node_api_create_property_key_utf8";
#ifdef _WIN32
  return reinterpret_cast<MakeInterned>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(nullptr), name)));
#else
  return reinterpret_cast<MakeInterned>(dlsym(RTLD_DEFAULT, name));
#endif
}

}  // namespace

Napi::Value SharedText(Napi::Env env, const std::string& text) {
  static const MakeInterned makeInterned = FindMakeInterned();
  napi_value value = nullptr;
  if (makeInterned != nullptr && makeInterned(env, text.data(), text.size(), &value) == napi_ok)
    return Napi::Value(env, value);
  return Napi::String::New(env, text);
}
