// The promise forms' native pools and callers: order, the thread bound, the
// idle end, threads that cannot be made, and an environment that ends with
// calls queued, running or answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../src/common/Logger.h"
#include "../../../src/common/Threads.h"
#include "../../../src/workers/apps/promises/Caller.h"
#include "log_capture.h"

static constexpr const char* kLogFile = "promise_pool_test";

namespace {

using namespace std::chrono_literals;
using promises::Call;
using promises::Caller;
using promises::CallPool;
using promises::PoolShape;

// A gate that calls wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --waiting;
  }
  // Waits until count calls wait at the gate.
  bool Reached(int count, std::chrono::milliseconds within = 5s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, within, [&] { return waiting >= count; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
};

// What the calls of a test did, in the order they did it.
struct Journal {
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  void Note(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(id);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran;
  }
};

class TestCall : public Call {
 public:
  TestCall(int id, Journal& journal, Gate* gate = nullptr) : id(id), journal(journal), gate(gate) {}
  void Run() override {
    if (gate != nullptr) gate->Pass();
    journal.Note(id);
  }
  const int id;

 private:
  Journal& journal;
  Gate* gate;
};

// A call with a share key; one that takes another's answer notes whose.
class SharedCall : public TestCall {
 public:
  SharedCall(int id, Journal& journal, std::string key, Gate* gate = nullptr)
      : TestCall(id, journal, gate) {
    shareKey = std::move(key);
  }
  void Adopt(Call& ran) override { from = static_cast<SharedCall&>(ran).id; }
  int from = -1;
};

// A caller whose wake function counts and signals.
struct Woken {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::function<void()> Function() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  bool AtLeast(int n, std::chrono::milliseconds within = 5s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, within, [&] { return count >= n; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

// Takes answers until count have come (waking as the caller asks).
std::vector<int> TakeAll(Caller& caller, Woken& woken, size_t count) {
  std::vector<int> got;
  for (int wakes = 1; got.size() < count; ++wakes) {
    if (!woken.AtLeast(wakes)) break;
    while (auto call = caller.Take()) got.push_back(static_cast<TestCall&>(*call).id);
  }
  return got;
}

bool EventuallyNoThreads(CallPool& pool, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (pool.Count().alive != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(PromisePool, RunsEveryCallOnceOnAtMostItsThreadsAndEndsThemWhenIdle) {
  CallPool pool(PoolShape{2, 1, 200ms});
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  // Two held calls take both threads; the rest wait in order behind them.
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(0, journal, &gate)));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(1, journal, &gate)));
  ASSERT_TRUE(gate.Reached(2));
  for (int i = 2; i < 40; ++i)
    ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(i, journal)));
  EXPECT_EQ(pool.Count().alive, 2u);
  EXPECT_EQ(caller->Pending(), 40u);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(journal.Ran().empty()) << "a queued call ran beside two held ones";

  gate.Open();
  std::vector<int> answered = TakeAll(*caller, woken, 40);
  ASSERT_EQ(answered.size(), 40u);
  std::sort(answered.begin(), answered.end());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(answered[i], i);
  EXPECT_EQ(pool.Count().most, 2u);
  EXPECT_EQ(caller->Pending(), 0u);

  // One thread waits for the next call, the other has ended; then none.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.Count().alive, 1u);
  const int before = woken.Count();
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(40, journal)));
  ASSERT_TRUE(woken.AtLeast(before + 1));
  EXPECT_EQ(pool.Count().alive, 1u) << "the idle thread took the call";
  EXPECT_TRUE(EventuallyNoThreads(pool, 2s));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(41, journal)));
  EXPECT_EQ(TakeAll(*caller, woken, 2), (std::vector<int>{40, 41}));
}

TEST(PromisePool, APoolThatKeepsNoIdleThreadEndsEachWhenItsQueueIsEmpty) {
  CallPool pool(PoolShape{2, 0, 10s});
  Journal journal;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(i, journal)));
  EXPECT_EQ(TakeAll(*caller, woken, 10).size(), 10u);
  EXPECT_TRUE(EventuallyNoThreads(pool, 1s));
}

TEST(PromisePool, CallsRunInTheirOrderAndTheirAnswersWakeOnceUntilTaken) {
  CallPool pool(PoolShape{1, 1, 1s});
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(0, journal, &gate)));
  for (int i = 1; i < 5; ++i)
    ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(i, journal)));
  gate.Open();
  ASSERT_TRUE(woken.AtLeast(1));
  // Let every call finish before the first Take: one wake for all of them.
  for (int i = 0; i < 200 && caller->Pending() != 0 && journal.Ran().size() < 5; ++i)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken.Count(), 1);
  std::vector<int> got;
  while (auto call = caller->Take()) got.push_back(static_cast<TestCall&>(*call).id);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  // The list emptied: the next answer wakes again.
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(5, journal)));
  EXPECT_TRUE(woken.AtLeast(2));
}

// A maker that fails as many times as told, then makes threads.
struct FailingMaker {
  std::atomic<int> failures{0};
  std::atomic<int> made{0};
  promises::ThreadMaker Function() {
    return [this](std::function<void()> body) {
      if (failures > 0) {
        --failures;
        return false;
      }
      ++made;
      return StartDetachedThread(std::move(body));
    };
  }
};

TEST(PromisePool, ACallNoThreadCanBeMadeForIsRefusedAndNeverRunsAndTheNextGetsAThread) {
  FailingMaker maker;
  CallPool pool(PoolShape{2, 1, 100ms}, maker.Function());
  Journal journal;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  maker.failures = 1;
  EXPECT_FALSE(caller->Submit(pool, std::make_shared<TestCall>(0, journal)));
  EXPECT_EQ(caller->Pending(), 0u);
  EXPECT_EQ(pool.Count().alive, 0u);
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(1, journal)));
  EXPECT_EQ(TakeAll(*caller, woken, 1), (std::vector<int>{1}));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{1}));
}

TEST(PromisePool, WhenNoFurtherThreadCanBeMadeCallsWaitForThoseOfThePoolThatLive) {
  FailingMaker maker;
  CallPool pool(PoolShape{3, 0, 100ms}, maker.Function());
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(0, journal, &gate)));
  ASSERT_TRUE(gate.Reached(1));
  maker.failures = 100;
  for (int i = 1; i < 4; ++i)
    EXPECT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(i, journal)));
  EXPECT_EQ(pool.Count().alive, 1u);
  gate.Open();
  EXPECT_EQ(TakeAll(*caller, woken, 4).size(), 4u);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(maker.made, 1);
  // The one thread ended with the queue: now a call has nothing to wait for.
  ASSERT_TRUE(EventuallyNoThreads(pool, 1s));
  EXPECT_FALSE(caller->Submit(pool, std::make_shared<TestCall>(4, journal)));
}

TEST(PromisePool, ACallerClosedWithCallsQueuedRunningAndAnsweredIsNeverWokenForThemAgain) {
  CallPool pool(PoolShape{1, 1, 100ms});
  Journal journal;
  Gate gate;
  Woken woken;
  auto other = std::make_shared<Caller>(woken.Function());
  Woken closedWoken;
  auto caller = std::make_shared<Caller>(closedWoken.Function());
  // Answered and not taken, then one running, then two queued, among
  // another caller's.
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(0, journal)));
  ASSERT_TRUE(closedWoken.AtLeast(1));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(1, journal, &gate)));
  ASSERT_TRUE(gate.Reached(1));
  ASSERT_TRUE(other->Submit(pool, std::make_shared<TestCall>(100, journal)));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(2, journal)));
  ASSERT_TRUE(other->Submit(pool, std::make_shared<TestCall>(101, journal)));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(3, journal)));

  // The running call is let go within the grace.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.Open();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(caller->Close(2s), 0u);
  const auto took = std::chrono::steady_clock::now() - start;
  opener.join();
  EXPECT_GE(took, 40ms) << "Close waited for the running call";
  EXPECT_LT(took, 1s);
  EXPECT_EQ(caller->Take(), nullptr);
  EXPECT_FALSE(caller->Submit(pool, std::make_shared<TestCall>(4, journal)));

  EXPECT_EQ(TakeAll(*other, woken, 2), (std::vector<int>{100, 101}));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 1, 100, 101}));
  EXPECT_EQ(closedWoken.Count(), 1);
}

TEST(PromisePool, ACallerClosedUnderACallLongerThanTheGraceLeavesItToEndOnItsOwn) {
  CallPool pool(PoolShape{1, 0, 100ms});
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(0, journal, &gate)));
  ASSERT_TRUE(gate.Reached(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(caller->Close(100ms), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The environment is gone: only the pool and the call hold the caller.
  std::weak_ptr<Caller> left = caller;
  caller.reset();
  EXPECT_FALSE(left.expired());
  gate.Open();
  EXPECT_TRUE(EventuallyNoThreads(pool, 2s));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0}));
  EXPECT_TRUE(left.expired()) << "the dropped call released its caller";
  EXPECT_EQ(woken.Count(), 0);
}

TEST(PromisePool, CallsQueuedWithOneShareKeyTakeTheAnswerOfTheFirstOfThemToStart) {
  CallPool pool(PoolShape{1, 1, 1s});
  Journal journal;
  Gate gate;
  Woken woken[2];
  auto first = std::make_shared<Caller>(woken[0].Function());
  auto second = std::make_shared<Caller>(woken[1].Function());
  std::vector<std::shared_ptr<SharedCall>> calls;
  auto submit = [&](Caller& caller, int id, std::string key, Gate* held = nullptr) {
    calls.push_back(std::make_shared<SharedCall>(id, journal, std::move(key), held));
    ASSERT_TRUE(caller.Submit(pool, calls.back()));
  };
  // 0 runs while the others are queued: none of them was asked before it
  // started, so 1 runs too, and those queued with 1's key take its answer,
  // another caller's among them.
  submit(*first, 0, "list", &gate);
  ASSERT_TRUE(gate.Reached(1));
  submit(*first, 1, "list");
  submit(*first, 2, "version/1:a");
  submit(*first, 3, "");
  submit(*second, 4, "list");
  submit(*first, 5, "version/1:b");
  submit(*first, 6, "list");
  submit(*first, 7, "version/1:a");
  gate.Open();
  std::vector<int> answered = TakeAll(*first, woken[0], 7);
  EXPECT_EQ(TakeAll(*second, woken[1], 1), (std::vector<int>{4}));
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 1, 2, 3, 5}));
  std::vector<int> from;
  for (const auto& call : calls) from.push_back(call->from);
  EXPECT_EQ(from, (std::vector<int>{-1, -1, -1, -1, 1, -1, 1, 2}));
  // The sharers finish with the call that ran, in their order.
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 6, 2, 7, 3, 5}));
  EXPECT_EQ(first->Pending(), 0u);
  EXPECT_EQ(second->Pending(), 0u);
}

// A call of a batch key: notes the batch it ran in, and makes its context
// when it is the first to need one.
class BatchedCall : public SharedCall {
 public:
  BatchedCall(int id, Journal& journal, std::string batch, std::string share, Gate* gate = nullptr)
      : SharedCall(id, journal, std::move(share), gate) {
    batchKey = std::move(batch);
  }
  void Run() override {
    SharedCall::Run();
    promises::Batch* batch = promises::CurrentBatch();
    if (batch == nullptr) return;
    if (batch->context == nullptr) {
      batch->context = std::make_shared<int>(id);
      ++madeContexts;
    }
    context = batch->context;
  }
  std::shared_ptr<void> context;
  static std::atomic<int> madeContexts;
};
std::atomic<int> BatchedCall::madeContexts{0};

TEST(PromisePool, CallsQueuedWithOneBatchKeyRunTogetherInTheirOrderSharingOneContext) {
  CallPool pool(PoolShape{1, 1, 1s});
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  std::vector<std::shared_ptr<BatchedCall>> calls;
  auto submit = [&](int id, std::string batch, std::string share, Gate* held = nullptr) {
    calls.push_back(
        std::make_shared<BatchedCall>(id, journal, std::move(batch), std::move(share), held));
    ASSERT_TRUE(caller->Submit(pool, calls.back()));
  };
  BatchedCall::madeContexts = 0;
  // 0 runs alone, with no batch; the lookups queued behind it run with 1,
  // ahead of 2 and 4, which are of no batch or another; 6 takes 3's answer.
  submit(0, "lookups", "a", &gate);
  ASSERT_TRUE(gate.Reached(1));
  submit(1, "lookups", "b");
  submit(2, "", "c");
  submit(3, "lookups", "d");
  submit(4, "other", "e");
  submit(5, "lookups", "");
  submit(6, "lookups", "d");
  gate.Open();
  const std::vector<int> answered = TakeAll(*caller, woken, 7);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 1, 3, 5, 2, 4}));
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 3, 6, 5, 2, 4}));
  EXPECT_EQ(calls[6]->from, 3);
  EXPECT_EQ(calls[0]->context, nullptr) << "a call alone runs without a batch";
  EXPECT_EQ(calls[2]->context, nullptr);
  EXPECT_EQ(calls[4]->context, nullptr) << "a batch of one is no batch";
  ASSERT_NE(calls[1]->context, nullptr);
  EXPECT_EQ(calls[3]->context, calls[1]->context);
  EXPECT_EQ(calls[5]->context, calls[1]->context);
  EXPECT_EQ(BatchedCall::madeContexts, 1);
  EXPECT_EQ(promises::CurrentBatch(), nullptr);
}

// A shared call whose work leaves records, one of them from a thread of its
// own, as a listing's readers do.
class LoggingCall : public SharedCall {
 public:
  using SharedCall::SharedCall;
  void Run() override {
    SharedCall::Run();
    HELLO_LOG(LogLevel::Info, "LoggingCall", "ran %s", shareKey.c_str());
    // The helper reads; this thread's part waits for it, so that the helper
    // surely begins.
    const std::thread::id mine = std::this_thread::get_id();
    std::atomic<bool> read{false};
    RunOnThreads(2, [&] {
      if (std::this_thread::get_id() != mine) {
        HELLO_LOG(LogLevel::Error, "LoggingCall", "read");
        read = true;
        return;
      }
      for (int waited = 0; !read && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(read);
  }
};

TEST(PromisePool, EachCallThatTakesAnotherOnesAnswerLeavesTheRecordsOfItsWork) {
  auto capture = hellotest::LogCapture::Install();
  CallPool pool(PoolShape{1, 1, 1s});
  Journal journal;
  Gate gate;
  Woken woken;
  auto caller = std::make_shared<Caller>(woken.Function());
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<SharedCall>(0, journal, "held", &gate)));
  ASSERT_TRUE(gate.Reached(1));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(caller->Submit(pool, std::make_shared<LoggingCall>(i, journal, "list")));
  ASSERT_TRUE(caller->Submit(pool, std::make_shared<LoggingCall>(4, journal, "other")));
  gate.Open();
  ASSERT_EQ(TakeAll(*caller, woken, 5).size(), 5u);
  EXPECT_EQ(journal.Ran(), (std::vector<int>{0, 1, 4}));
  auto texts = [&](const std::string& part) {
    std::vector<std::string> found;
    for (const auto& record : capture->Find(part)) found.push_back(record.text);
    return found;
  };
  EXPECT_EQ(texts("ran list").size(), 3u);
  EXPECT_EQ(texts("ran other").size(), 1u);
  const auto read = capture->Find("LoggingCall:");
  EXPECT_EQ(std::count_if(read.begin(), read.end(),
                          [](const hellotest::LogRecord& r) { return r.level == LogLevel::Error; }),
            4);
  for (const auto& record : read) EXPECT_EQ(record.text.rfind("thread ", 0), 0u) << record.text;
  // Nothing is kept once the work is done.
  EXPECT_EQ(Logger::CurrentTap(), nullptr);
  hellotest::LogCapture::Uninstall();
}

TEST(PromisePool, ManyCallersAtOnceEachGetTheirOwnAnswersOnce) {
  CallPool pool(PoolShape{2, 1, 100ms});
  Journal journal;
  constexpr int kCallers = 8;
  constexpr int kCalls = 250;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> got(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    threads.emplace_back([&, c] {
      Woken woken;
      auto caller = std::make_shared<Caller>(woken.Function());
      for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(caller->Submit(pool, std::make_shared<TestCall>(c * kCalls + i, journal)));
      got[c] = TakeAll(*caller, woken, kCalls);
      caller->Close(1s);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int c = 0; c < kCallers; ++c) {
    ASSERT_EQ(got[c].size(), static_cast<size_t>(kCalls)) << c;
    std::sort(got[c].begin(), got[c].end());
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(got[c][i], c * kCalls + i);
  }
  EXPECT_LE(pool.Count().most, 2u);
}

}  // namespace
