// Threads and errors, the OS version and user32's composition entry point.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

namespace {
char processHeap;
}  // namespace

HANDLE GetProcessHeap() { return &processHeap; }

// Windows has one heap for the process, so what one thread frees another
// reuses; the host's C library keeps a heap for each thread that allocates,
// and what a thread that ended had freed stays with its heap. Compacting
// hands that back. The largest free block is not known: 0.
SIZE_T HeapCompact(HANDLE heap, DWORD) {
  if (heap != &processHeap) {
    tLastError = 6;  // ERROR_INVALID_HANDLE
    return 0;
  }
  malloc_trim(0);
  return 0;
}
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

namespace {
// Writes text and its terminator when they fit, as the Win32 text getters do.
UINT CopyOut(const std::u16string& text, LPWSTR buffer, UINT size, bool countTerminator) {
  if (buffer == nullptr || size < text.size() + 1) return static_cast<UINT>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size() + (countTerminator ? 1 : 0));
}

// A variable of the process environment, its name matched without regard
// to case as Windows matches it; false when there is none.
bool EnvironmentValue(const std::u16string& name, std::u16string& value) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || equals == *entry) continue;
    if (CompareNoCase(Utf8ToUtf16(std::string(static_cast<const char*>(*entry), equals)), name) !=
        0)
      continue;
    value = Utf8ToUtf16(equals + 1);
    return true;
  }
  return false;
}
}  // namespace

UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) {
  std::string text = "C:\\Windows";
  if (ReadFile(UnderRoot("system/windows-directory"), text)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
  }
  return CopyOut(Utf8ToUtf16(text), buffer, size, false);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string in = FromWide(source);
  std::u16string out, value;
  size_t i = 0;
  while (i < in.size()) {
    const size_t open = in.find(u'%', i);
    const size_t close = open == std::u16string::npos ? open : in.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      out.append(in, i, std::u16string::npos);
      break;
    }
    out.append(in, i, open - i);
    if (close > open + 1 && EnvironmentValue(in.substr(open + 1, close - open - 1), value)) {
      out += value;
      i = close + 1;
    } else {
      // Not a variable: the first '%' stays and the second may open one.
      out.append(in, open, close - open);
      i = close;
    }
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
