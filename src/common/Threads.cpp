#include "Threads.h"

#include <memory>
#include <utility>

#include "Logger.h"

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

HANDLE Start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
  if (thread != nullptr) owned.release();  // the thread's now
  return thread;
}

}  // namespace

HANDLE StartThread(std::function<void()> body) {
  // The thread's records are kept where its maker's are: it does a part of
  // the maker's work.
  if (std::shared_ptr<LogTap> tap = Logger::CurrentTap()) {
    body = [tap = std::move(tap), work = std::move(body)] {
      Logger::SetTap(tap);
      work();
      Logger::SetTap(nullptr);
    };
  }
  return Start(std::move(body));
}

bool StartDetachedThread(std::function<void()> body) {
  HANDLE thread = Start(std::move(body));
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

int ProcessorsToRunOn() {
  DWORD_PTR mine = 0;
  DWORD_PTR all = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
  int count = 0;
  for (; mine != 0; mine &= mine - 1) ++count;
  return count > 0 ? count : 1;
}
