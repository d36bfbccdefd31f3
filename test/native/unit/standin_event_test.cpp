// The stand-in's events as the module and its Windows build see them
// (probed against the real API under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../../src/platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pins down how event objects behave: reset modes, time-outs, names, last-error values, and waits
// on one or several handles. Most checks wait with a time-out of 0, which polls the state at once
// and, on an automatic event, also takes the signal, so the order of the waits is part of each
// such test. Tests with threads sleep briefly before signalling so that the wait is likely to have
// begun. GetLastError is read straight after the call it belongs to, before another call can
// replace it.
long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Events, AutomaticResetReleasesOneWaitThenResets) {
  // The second argument selects manual reset and the third the initial state, so this event starts
  // signalled and the first wait succeeds without a SetEvent.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Events, ManualResetStaysSignalled) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The second wait succeeds because the first one took nothing, unlike with an automatic event.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Events, UnsignalledWaitEndsAtItsTimeOut) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 150), WAIT_TIMEOUT);
  // The bound is 10 ms below the time-out, leaving room for coarse timers that end a wait slightly
  // early.
  EXPECT_GE(MillisSince(start), 140);
  CloseHandle(event);
}

TEST(Events, SetEventFromAnotherThreadEndsAnInfiniteWait) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event);
  });
  // If the signal were lost this would hang instead of failing, as an infinite wait has no
  // time-out to report.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(Events, OneSignalOfAnAutomaticEventEndsOneOfTwoWaits) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // The waiter that loses must end by itself, so the wait is bounded; otherwise its join would
    // block for good.
    if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0) ++woken;
  };
  std::thread a(waiter), b(waiter);
  // Gives both threads time to be waiting, so that the single signal meets two waiters. A signal
  // sent earlier would stay set until one wait took it, and the count would still be 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SetEvent(event);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
  CloseHandle(event);
}

TEST(Events, NewObjectsClearTheLastError) {
  // A nonzero marker shows that creation itself writes success; without it, an untouched last
  // error of 0 would look the same.
  SetLastError(1234);
  HANDLE unnamed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  SetLastError(1234);
  HANDLE named = CreateEventW(nullptr, FALSE, FALSE, WIDE("pipeline-unit-clear"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(unnamed);
  CloseHandle(named);
}

TEST(Events, ANameInUseOpensTheSameObjectAsItIs) {
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, WIDE("pipeline-unit-shared"));
  ASSERT_NE(first, nullptr);
  // Reset mode and state of the second call are ignored: the object exists.
  HANDLE second = CreateEventW(nullptr, TRUE, TRUE, WIDE("pipeline-unit-shared"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  // The call that opened second asked for a signalled event, so a time-out proves that the
  // existing state was kept.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  // The signal set through first was taken through second. Had the manual reset asked for by the
  // second call been applied, the event would still be signalled here.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // automatic reset
  // "Local\" is the namespace plain names live in.
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, WIDE("Local\\pipeline-unit-shared"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(local);
  CloseHandle(first);
  CloseHandle(second);
}

TEST(Events, ANameGoesWithItsLastHandle) {
  // Created signalled and with manual reset, so a surviving object would give itself away below
  // through both its state and ERROR_ALREADY_EXISTS.
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, WIDE("pipeline-unit-gone"));
  CloseHandle(first);
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, WIDE("pipeline-unit-gone"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
}

TEST(Events, NamesAreCaseSensitiveAndAnEmptyNameIsNoName) {
  HANDLE lower = CreateEventW(nullptr, FALSE, FALSE, WIDE("pipeline-unit-case"));
  HANDLE upper = CreateEventW(nullptr, FALSE, FALSE, WIDE("PIPELINE-UNIT-CASE"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // If an empty name counted as a name, b would open a's object: the last error would be
  // ERROR_ALREADY_EXISTS, and the signal set on a would end the wait on b.
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, WIDE(""));
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, WIDE(""));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  for (HANDLE h : {lower, upper, a, b}) CloseHandle(h);
}

TEST(Events, ABackslashNamesAMissingObjectDirectory) {
  struct Case {
    const WCHAR* name;
    DWORD error;
  };
  // A prefix is matched with its case, so "local\" is taken for a directory that does not exist.
  // After a valid "Local\" a further backslash fails in the same way, while nothing at all after
  // it is a bad name and not a bad path.
  const Case cases[] = {
      {WIDE("App\\Name"), ERROR_PATH_NOT_FOUND},
      {WIDE("Local\\a\\b"), ERROR_PATH_NOT_FOUND},
      {WIDE("local\\lower-case-prefix"), ERROR_PATH_NOT_FOUND},
      {WIDE("Local\\"), ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE global = CreateEventW(nullptr, FALSE, FALSE, WIDE("Global\\pipeline-unit-g"));
  EXPECT_NE(global, nullptr);
  CloseHandle(global);
}

TEST(Events, ClosedHandlesFailAsInvalid) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(event);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  // WAIT_FAILED has to stay distinct from WAIT_TIMEOUT, or a caller polling a closed handle would
  // take it for an event that is merely unsignalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(event));
}

}  // namespace

namespace {

// WaitForMultipleObjects with waitAll FALSE: the lowest signalled index,
// taken as a single wait takes it.
TEST(Events, WaitForAnyGivesTheLowestSignalledAndResetsIt) {
  HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  // Index 2 is signalled before index 1, so the result shows that position in the array decides
  // and not the order of the signals.
  SetEvent(events[2]);
  SetEvent(events[1]);
  // The manual one stays signalled; the automatic one behind it waits its turn.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Leaving out the manual event uncovers the signal still held by events[2], which is now at
  // index 1 of the shorter array. Taking it resets it, so the next wait times out.
  HANDLE automatic[2] = {events[0], events[2]};
  EXPECT_EQ(WaitForMultipleObjects(2, automatic, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, automatic, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(Events, WaitForAnyEndsWhenAnotherThreadSignalsOrAtItsTimeOut) {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 120), WAIT_TIMEOUT);
  EXPECT_GE(MillisSince(start), 110);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(events[1]);
  });
  // The result counts from WAIT_OBJECT_0, so the second handle gives + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  for (HANDLE event : events) CloseHandle(event);
}

TEST(Events, WaitForAnyRefusesWhatItCannotWaitFor) {
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  CloseHandle(closed);
  // The signalled event comes first, yet the closed handle behind it must fail the whole call; a
  // wait that stopped at the first signalled handle would succeed here.
  HANDLE pair[2] = {event, closed};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, pair, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Asking to wait for all handles is refused even for a single one that is signalled.
  EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A refused call took nothing.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
