// Threads and errors, the OS version and user32's composition entry point.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

extern char** environ;

using namespace standin;

namespace {
thread_local DWORD tLastError = 0;

struct FakeModule {
  int tag;
} gUser32{32};

struct AccentPolicyView {
  int32_t state, flags;
  uint32_t color;
  int32_t animation;
};
struct CompositionDataView {
  uint32_t attribute;
  void* data;
  uint32_t size;
  uint32_t padding;
};

std::mutex gRecordMutex;

// Each call is appended to system/composition.log for the tests to read.
BOOL WINAPI StandinSetWindowCompositionAttribute(HWND window, CompositionDataView* data) {
  std::string log = UnderRoot("system/composition.log");
  if (!log.empty() && data != nullptr) {
    AccentPolicyView policy{};
    if (data->data != nullptr) std::memcpy(&policy, data->data, sizeof(policy));
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f,
                   "hwnd=%llu attribute=%u size=%u padding=%u state=%d flags=%d color=%u "
                   "animation=%d\n",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)),
                   data->attribute, data->size, data->padding, policy.state, policy.flags,
                   policy.color, policy.animation);
      std::fclose(f);
    }
  }
  if (window == nullptr) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return FALSE;
  }
  return TRUE;
}
}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD build = 19045;
  std::string text;
  if (ReadFile(UnderRoot("system/build"), text))
    build = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = build;
  info->dwPlatformId = 2;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

// Copies text and its terminator when they fit: the units copied without it,
// else the size needed with it.
static DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size, bool countTerminator) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || size < needed) return needed;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return countTerminator ? needed : needed - 1;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(u"C:\\Windows\\System32", buffer, size, false);
}

// Windows leaves a name it does not know, and a lone %, as they are.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text = FromWide(source);
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    const size_t close = text[at] == u'%' ? text.find(u'%', at + 1) : std::u16string::npos;
    if (close == std::u16string::npos || close == at + 1) {
      out += text[at++];
      continue;
    }
    const std::u16string name = text.substr(at + 1, close - at - 1);
    bool found = false;
    for (char** entry = environ; entry != nullptr && *entry != nullptr && !found; ++entry) {
      const std::string pair = *entry;
      const size_t equals = pair.find('=');
      if (equals == std::string::npos ||
          CompareNoCase(Utf8ToUtf16(pair.substr(0, equals)), name) != 0)
        continue;
      out += Utf8ToUtf16(pair.substr(equals + 1));
      found = true;
    }
    if (!found) {
      out += text.substr(at, close - at);
      at = close;  // the closing % may open the next name
      continue;
    }
    at = close + 1;
  }
  return CopyOut(out, destination, size, true);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  std::u16string name = FromWide(moduleName);
  if (CompareNoCase(name, u"user32") == 0 || CompareNoCase(name, u"user32.dll") == 0)
    return reinterpret_cast<HMODULE>(&gUser32);
  SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return nullptr;
}

// Only the form the module uses: the shared object that holds an address,
// pinned (never unloaded, as dlopen's RTLD_NODELETE makes it) when asked.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module != nullptr) *module = nullptr;
  Dl_info info{};
  if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 ||
      dladdr(reinterpret_cast<const void*>(moduleName), &info) == 0 || info.dli_fname == nullptr) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER
    return FALSE;
  }
  int mode = RTLD_NOW | RTLD_NOLOAD;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) mode |= RTLD_NODELETE;
  void* handle = dlopen(info.dli_fname, mode);
  if (handle == nullptr) {
    SetLastError(126);  // ERROR_MOD_NOT_FOUND
    return FALSE;
  }
  // A pinned module keeps the reference just taken; otherwise, as on Windows,
  // the handle adds none.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) == 0) dlclose(handle);
  *module = static_cast<HMODULE>(handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module == reinterpret_cast<HMODULE>(&gUser32) && procName != nullptr &&
      std::strcmp(procName, "SetWindowCompositionAttribute") == 0 &&
      !FileExists(UnderRoot("system/no-composition"))) {
    return reinterpret_cast<FARPROC>(
        reinterpret_cast<void*>(&StandinSetWindowCompositionAttribute));
  }
  SetLastError(127);  // ERROR_PROC_NOT_FOUND
  return nullptr;
}
