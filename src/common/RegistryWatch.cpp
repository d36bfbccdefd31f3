#include "RegistryWatch.h"

KeyWatch::Setup KeyWatch::Open(HKEY root, const WString& path, REGSAM view, WatchScope watched) {
  key.Reset();
  // Unnamed and unsignalled: every watch waits on its own event, and only a
  // change (or a stop) signals it.
  event = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event) return Setup::NoEvent;
  if (!key.Open(root, path.c_str(), KEY_NOTIFY | view)) {
    event.Reset();
    return Setup::NoKey;
  }
  scope = watched;
  return Setup::Ready;
}

LSTATUS KeyWatch::Arm() {
  if (!key || !event) return ERROR_INVALID_HANDLE;
  return RegNotifyChangeKeyValue(key.Get(), scope.subtree ? TRUE : FALSE, scope.filter, event.Get(),
                                 TRUE);
}
