#include "Threads.h"

#include <memory>
#include <utility>

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

HANDLE StartThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
  if (thread != nullptr) owned.release();  // the thread's now
  return thread;
}
