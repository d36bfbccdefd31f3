// CreateEventW and SetEvent. Named events live in a per-process table that
// does not own them: a name disappears with the last handle, as on Windows.
#include "event.h"

#include <chrono>
#include <unordered_map>

#include "internal.h"

namespace standin {

namespace {

std::mutex gNamesMutex;
std::unordered_map<std::u16string, Event*>& Names() {
  static auto* names = new std::unordered_map<std::u16string, Event*>();
  return *names;
}

// "Local\" is the namespace plain names live in; "Global\" is a second one.
// Any other backslash names an object directory that does not exist.
bool NamespacedName(const std::u16string& name, std::u16string& key, DWORD& error) {
  static const std::u16string kLocal = u"Local\\";
  static const std::u16string kGlobal = u"Global\\";
  std::u16string rest = name;
  std::u16string space = u"Local";
  if (name.compare(0, kLocal.size(), kLocal) == 0) {
    rest = name.substr(kLocal.size());
  } else if (name.compare(0, kGlobal.size(), kGlobal) == 0) {
    rest = name.substr(kGlobal.size());
    space = u"Global";
  }
  if (rest.empty()) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  if (rest.find(u'\\') != std::u16string::npos) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  key = space + u"\\" + rest;
  return true;
}

}  // namespace

Event::Event(bool manualReset, bool initialState, std::u16string name)
    : manualReset(manualReset), state(initialState), name(std::move(name)) {}

Event::~Event() {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(gNamesMutex);
  auto found = Names().find(name);
  // A newer event may already have taken the name while this one was dying.
  if (found != Names().end() && found->second == this) Names().erase(found);
}

DWORD Event::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex);
  if (milliseconds == INFINITE) {
    signalled.wait(lock, [this] { return state; });
  } else if (!signalled.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [this] { return state; })) {
    return WAIT_TIMEOUT;
  }
  if (!manualReset) state = false;
  return WAIT_OBJECT_0;
}

bool Event::TryAcquire() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!state) return false;
  if (!manualReset) state = false;
  return true;
}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    state = true;
    // An automatic-reset event releases one waiter; the others keep waiting.
    if (manualReset)
      signalled.notify_all();
    else
      signalled.notify_one();
  }
  WakeWaiters();
}

Event* Event::FromEventHandle(HANDLE handle) {
  KernelObject* object = FromHandle(handle);
  if (object == nullptr) return nullptr;
  Event* event = dynamic_cast<Event*>(object);
  if (event == nullptr) {
    object->Release();
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return event;
}

}  // namespace standin

using namespace standin;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::u16string wanted = FromWide(name);
  if (wanted.empty()) {
    SetLastError(ERROR_SUCCESS);
    return ToHandle(new Event(manualReset != FALSE, initialState != FALSE, std::u16string()));
  }
  std::u16string key;
  DWORD error = ERROR_SUCCESS;
  if (!NamespacedName(wanted, key, error)) {
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gNamesMutex);
  auto found = Names().find(key);
  // An existing object is opened as it is: its reset mode and state stay.
  if (found != Names().end() && found->second->TryRetain()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return ToHandle(found->second);
  }
  auto* event = new Event(manualReset != FALSE, initialState != FALSE, key);
  Names()[key] = event;
  SetLastError(ERROR_SUCCESS);
  return ToHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  Event* event = Event::FromEventHandle(handle);
  if (event == nullptr) return FALSE;
  event->Set();
  event->Release();
  return TRUE;
}
