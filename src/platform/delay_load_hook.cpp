// Node-API is imported lazily from "node.exe"; answer that name with the
// running executable so any host that exports Node-API can load the module,
// whatever its file name.
//
// A host may lack a Node-API function the module imports (an older or a
// stripped-down runtime). The delay-load helper would then raise an exception
// that nothing catches, and the host dies (or, under emulation, spins) on the
// first call that needs it. Instead such a name is bound to a stand-in that
// fails that call: with a JavaScript error naming the function when the call
// has an environment to throw into, with napi_generic_failure otherwise. Only
// Node-API's types come from its header here: nothing of it is linked.
#include <windows.h>

#include <delayimp.h>
#include <node_api.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Function pointers of any type travel through FARPROC; the plain
// void(*)() in between tells the compiler the cast is meant.
template <typename To, typename From>
To CastFunction(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

bool IsHost(const char* dll) { return dll != nullptr && _stricmp(dll, "node.exe") == 0; }

// The names that failed, each with a stand-in of its own that knows it.
constexpr int kNamedStandIns = 16;
// Another thread may call a stand-in first: the name is published with it.
std::atomic<const char*> gMissing[kNamedStandIns];
std::atomic<int> gMissingCount{0};

using ThrowError = napi_status(NAPI_CDECL*)(napi_env, const char*, const char*);

napi_status FailCall(napi_env env, const char* name) {
  // Looked up, not imported: the host may lack this one too.
  static const ThrowError throwError =
      CastFunction<ThrowError>(GetProcAddress(GetModuleHandleW(nullptr), "napi_throw_error"));
  if (env == nullptr || throwError == nullptr) return napi_generic_failure;
  std::string message = "the host does not provide the Node-API function ";
  message += name != nullptr ? name : "(unknown)";
  return throwError(env, "ERR_HELLO_MISSING_NODE_API", message.c_str()) == napi_ok
             ? napi_pending_exception
             : napi_generic_failure;
}

template <int N>
napi_status NAPI_CDECL MissingNamed(napi_env env) {
  return FailCall(env, gMissing[N].load(std::memory_order_acquire));
}

napi_status NAPI_CDECL MissingUnnamed(napi_env env) {
  return FailCall(env, "(more than one is missing)");
}

// Functions whose first argument is not an environment.
napi_status NAPI_CDECL MissingWithoutEnv() { return napi_generic_failure; }
// The host then registers the module through napi_register_module_v1, or
// reports as it loads it that the module did not register.
void NAPI_CDECL MissingRegister(napi_module*) {}
[[noreturn]] void NAPI_CDECL MissingFatalError() { std::abort(); }

template <int... N>
struct Table {
  static constexpr napi_status(NAPI_CDECL* kStandIns[])(napi_env) = {MissingNamed<N>...};
};
using StandIns = Table<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
static_assert(sizeof(StandIns::kStandIns) / sizeof(StandIns::kStandIns[0]) == kNamedStandIns,
              "one stand-in per slot");

FARPROC StandInFor(const char* name) {
  if (std::strcmp(name, "napi_module_register") == 0) return CastFunction<FARPROC>(MissingRegister);
  if (std::strcmp(name, "napi_fatal_error") == 0) return CastFunction<FARPROC>(MissingFatalError);
  for (const char* noEnv :
       {"napi_call_threadsafe_function", "napi_release_threadsafe_function",
        "napi_acquire_threadsafe_function", "napi_get_threadsafe_function_context"})
    if (std::strcmp(name, noEnv) == 0) return CastFunction<FARPROC>(MissingWithoutEnv);
  const int slot = gMissingCount.fetch_add(1);
  if (slot >= kNamedStandIns) return CastFunction<FARPROC>(MissingUnnamed);
  gMissing[slot].store(name, std::memory_order_release);
  return CastFunction<FARPROC>(StandIns::kStandIns[slot]);
}

FARPROC WINAPI LoadHostExecutable(unsigned notify, PDelayLoadInfo info) {
  if (notify == dliNotePreLoadLibrary && info != nullptr && IsHost(info->szDll))
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  return nullptr;
}

FARPROC WINAPI StandInForMissing(unsigned notify, PDelayLoadInfo info) {
  if (notify == dliFailGetProc && info != nullptr && IsHost(info->szDll) &&
      info->dlp.fImportByName && info->dlp.szProcName != nullptr)
    return StandInFor(info->dlp.szProcName);
  return nullptr;
}

}  // namespace

extern "C" {
#if defined(_MSC_VER)
const PfnDliHook __pfnDliNotifyHook2 = LoadHostExecutable;
const PfnDliHook __pfnDliFailureHook2 = StandInForMissing;
#else
PfnDliHook __pfnDliNotifyHook2 = LoadHostExecutable;
PfnDliHook __pfnDliFailureHook2 = StandInForMissing;
#endif
}
