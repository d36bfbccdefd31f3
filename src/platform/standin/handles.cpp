/*
 * Keeps the table of live handles and implements closing and waiting on top of it. ToHandle enters
 * an object under a new handle, FromHandle looks it up and lends a counted reference, and
 * CloseHandle removes the entry and drops the handle's own reference. The waits hold their
 * borrowed references until they finish, so closing a handle elsewhere cannot destroy an object
 * being waited on. One mutex guards the table, and it is not held while waiting.
 */
#include "handles.h"

#include <chrono>
#include <mutex>
#include <unordered_set>
#include <vector>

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
  // Taken under the lock: otherwise CloseHandle could drop the last reference between the lookup
  // and this line.
  entry->object->Retain();
  return entry->object;
}

}  // namespace standin

using namespace standin;

BOOL CloseHandle(HANDLE handle) {
  HandleEntry* entry = static_cast<HandleEntry*>(handle);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Erasing decides the winner when two threads close the same handle: the loser finds nothing
    // and fails.
    if (entry == nullptr || Live().erase(entry) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // Outside the lock because this may destroy the object: an event's destructor takes the names
  // lock, which CreateEventW holds while ToHandle takes this one.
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

// Any one of the objects (waitAll FALSE): the lowest index among those
// signalled, which the wait takes as WaitForSingleObject would.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<KernelObject*> objects;
  for (DWORD i = 0; i < count; ++i) {
    KernelObject* object = FromHandle(handles[i]);
    if (object == nullptr) {
      for (KernelObject* held : objects) held->Release();
      return WAIT_FAILED;
    }
    objects.push_back(object);
  }
  WaitBlock block;
  // Registered before the first look: a signal after it wakes the block.
  for (KernelObject* object : objects) object->AddWaiter(&block);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    bool found = false;
    for (DWORD i = 0; i < count && !found; ++i) {
      if (objects[i]->TryAcquire()) {
        result = WAIT_OBJECT_0 + i;
        found = true;
      }
    }
    if (found) break;
    std::unique_lock<std::mutex> lock(block.mutex);
    if (milliseconds == INFINITE) {
      block.wake.wait(lock, [&] { return block.woken; });
    } else if (!block.wake.wait_until(lock, deadline, [&] { return block.woken; })) {
      break;
    }
    // Cleared before the next scan, so a signal arriving during that scan sets it again and the
    // following wait returns at once.
    block.woken = false;
  }
  for (KernelObject* object : objects) {
    // The block lives on this stack, so it must leave every object's list before returning.
    object->RemoveWaiter(&block);
    object->Release();
  }
  return result;
}
