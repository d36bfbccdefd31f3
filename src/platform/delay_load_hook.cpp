// Node-API is imported lazily from "node.exe"; answer that name with the
// running executable so any host that exports Node-API can load the module,
// whatever its file name.
#include <windows.h>

#include <delayimp.h>

#include <cstring>

namespace {
FARPROC WINAPI LoadHostExecutable(unsigned notify, PDelayLoadInfo info) {
  if (notify == dliNotePreLoadLibrary && info != nullptr && info->szDll != nullptr &&
      _stricmp(info->szDll, "node.exe") == 0)
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  return nullptr;
}
}  // namespace

extern "C" {
#if defined(_MSC_VER)
const PfnDliHook __pfnDliNotifyHook2 = LoadHostExecutable;
#else
PfnDliHook __pfnDliNotifyHook2 = LoadHostExecutable;
#endif
}
