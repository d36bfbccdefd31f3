#include "handles.h"

#include <mutex>
#include <unordered_set>

namespace standin {

namespace {
struct HandleEntry {
  KernelObject* object;
};

// Live handles, so a stray or closed handle fails as ERROR_INVALID_HANDLE
// instead of touching freed memory.
std::mutex gMutex;
std::unordered_set<HandleEntry*>& Live() {
  static auto* live = new std::unordered_set<HandleEntry*>();
  return *live;
}
}  // namespace

HANDLE ToHandle(KernelObject* object) {
  auto* entry = new HandleEntry{object};
  std::lock_guard<std::mutex> lock(gMutex);
  Live().insert(entry);
  return entry;
}

KernelObject* FromHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto* entry = static_cast<HandleEntry*>(handle);
  if (entry == nullptr || Live().count(entry) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  entry->object->Retain();
  return entry->object;
}

}  // namespace standin

using namespace standin;

BOOL CloseHandle(HANDLE handle) {
  HandleEntry* entry = static_cast<HandleEntry*>(handle);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (entry == nullptr || Live().erase(entry) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  entry->object->Release();
  delete entry;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  KernelObject* object = FromHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  DWORD result = object->Wait(milliseconds);
  object->Release();
  return result;
}
