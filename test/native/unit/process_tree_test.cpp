// The process-tree follower on the stand-in: host programs that start others
// and end, followed until the last of them has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../../../src/common/ProcessTree.h"

namespace {

// Widens char by char, so it suits only ASCII text such as the paths here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Each test gets a new root directory and may start one process through Start, whose handles the
// fixture keeps and closes. Anything else a test creates, it has to close itself.
class ProcessTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hello-process-tree-XXXXXX";
    root = mkdtemp(templ);
    // Set before any process starts, because the scripts inherit it and helper.exe uses it to find
    // the exit-codes directory.
    setenv("HELLO_STANDIN_ROOT", root.c_str(), 1);
    mkdir((root + "/system").c_str(), 0755);
    mkdir((root + "/system/exit-codes").c_str(), 0755);
  }
  void TearDown() override {
    // Only set when the test called Start. The wait keeps the root from being removed under a
    // script that is still running, such as slow.exe after its follow was cut short.
    if (started.hProcess != nullptr) {
      WaitForSingleObject(started.hProcess, 20000);
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    }
    std::system(("rm -rf '" + root + "'").c_str());
  }

  // The stream is closed at the end of its statement, before the file is made executable and run.
  // The body must bring its own newlines.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = root + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  // The handle returned stays the fixture's, so callers must not close it. A second call in one
  // test would overwrite started and lose the first handles.
  HANDLE Start(const std::string& path) {
    // CreateProcessW takes a command line it may write to, hence a local string rather than a
    // constant.
    std::u16string line = Wide(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &started));
    return started.hProcess;
  }

  std::string root;
  PROCESS_INFORMATION started = {};
};

// Points into the result, so it is valid only as long as the result is. Gives the first match, or
// null when the image was not seen.
const FollowedProcess* Named(const FollowResult& result, const std::u16string& image) {
  for (const FollowedProcess& p : result.processes)
    if (p.image == image) return &p;
  return nullptr;
}

uint64_t Since(std::chrono::steady_clock::time_point t0) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

TEST_F(ProcessTree, FollowsABootstrapperToTheLastProcessItsChildrenStarted) {
  // The bootstrapper starts the "package installer" and ends; that one starts
  // a helper and ends too; the helper ends last, with its code noted.
  std::string marker = root + "/helper.done";
  // An exit status on the host keeps only 8 bits, and 3010 & 255 = 194. The script therefore notes
  // the full code under its own process id ($$) before it exits with 194.
  Script("helper.exe",
         "sleep 0.6\ntouch '" + marker +
             "'\necho 3010 > \"$HELLO_STANDIN_ROOT/system/exit-codes/$$\"\nexit 194\n");
  Script("package.exe", "'" + root + "/helper.exe' &\nsleep 0.3\nexit 0\n");
  // Each parent starts its child in the background and lives on for 0.3 s, several polls of 50 ms,
  // so the child can be seen while its parent still runs.
  HANDLE boot = Start(Script("boot.exe", "'" + root + "/package.exe' &\nsleep 0.3\nexit 5\n"));
  FollowOptions options;
  options.timeoutMs = 20000;
  options.pollMs = 50;
  size_t seen = 0, ended = 0;
  options.onSeen = [&](const FollowedProcess&) { ++seen; };
  options.onEnded = [&](const FollowedProcess&) { ++ended; };
  FollowResult result = FollowProcessTree(boot, options);

  EXPECT_EQ(result.end, FollowResult::End::AllEnded);
  // The helper makes the marker after its sleep, so the marker is there only if the follow
  // outlasted both parents.
  EXPECT_TRUE(std::ifstream(marker).good()) << "the follow ended before the helper";
  // Each script's sleep is a process of its own, and is seen too.
  EXPECT_EQ(seen, result.processes.size());
  EXPECT_EQ(ended, result.processes.size());
  const FollowedProcess* package = Named(result, u"package.exe");
  const FollowedProcess* helper = Named(result, u"helper.exe");
  // Stops the test here, as the pointers are dereferenced below.
  ASSERT_NE(package, nullptr);
  ASSERT_NE(helper, nullptr);
  const FollowedProcess& first = result.processes[0];
  EXPECT_EQ(first.pid, started.dwProcessId);
  EXPECT_TRUE(first.exitCodeKnown);
  // Nothing was noted for the bootstrapper, so its plain exit status is expected.
  EXPECT_EQ(first.exitCode, 5u);
  EXPECT_EQ(package->parentPid, first.pid);
  EXPECT_EQ(helper->parentPid, package->pid);
  EXPECT_TRUE(helper->exitCodeKnown);
  // The noted code, not the 194 that the script exited with.
  EXPECT_EQ(helper->exitCode, 3010u);
  for (const FollowedProcess& p : result.processes) {
    EXPECT_TRUE(p.ended);
    EXPECT_LE(p.endedMs, helper->endedMs);
  }
  // The helper sleeps 600 ms; the lower bound leaves room for differences in when the clocks
  // start.
  EXPECT_GE(helper->endedMs, 500u);
}

TEST_F(ProcessTree, OtherProcessesDoNotHoldTheFollowUp) {
  // A process of the caller's own, running on, is no descendant.
  std::u16string line = Wide(Script("other.exe", "sleep 1.5\n"));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // Kept apart from started, which Start fills for quick.exe below.
  PROCESS_INFORMATION other = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &other));
  auto t0 = std::chrono::steady_clock::now();
  FollowOptions options;
  options.timeoutMs = 20000;
  FollowResult result = FollowProcessTree(Start(Script("quick.exe", "exit 0\n")), options);
  EXPECT_EQ(result.end, FollowResult::End::AllEnded);
  EXPECT_EQ(result.processes.size(), 1u);
  // Below the 1.5 s that other.exe sleeps, so a follow that waited for it would fail here.
  EXPECT_LT(Since(t0), 1200u);
  // A wait of 0 ms only asks for the state: other.exe is still running, so the follow really did
  // end before it.
  EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), WAIT_TIMEOUT);
  // Lets the script end before TearDown removes the directory it runs from.
  WaitForSingleObject(other.hProcess, 10000);
  CloseHandle(other.hThread);
  CloseHandle(other.hProcess);
}

TEST_F(ProcessTree, EndsAtItsTimeOrWhenCancelled) {
  HANDLE slow = Start(Script("slow.exe", "sleep 2\n"));
  auto t0 = std::chrono::steady_clock::now();
  FollowOptions options;
  options.timeoutMs = 300;
  FollowResult result = FollowProcessTree(slow, options);
  EXPECT_EQ(result.end, FollowResult::End::TimedOut);
  EXPECT_GE(Since(t0), 300u);
  // Below the script's 2 s, so it was the timeout and not the script's end that ended the follow.
  EXPECT_LT(Since(t0), 1500u);
  ASSERT_GE(result.processes.size(), 1u);
  EXPECT_FALSE(result.processes[0].ended);

  // A manual-reset event, initially unset: once set it stays set, so the cancellation is not lost
  // if it comes before the wait.
  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread setter([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEvent(cancel);
  });
  t0 = std::chrono::steady_clock::now();
  options.timeoutMs = 20000;
  options.cancel = cancel;
  options.pollMs = 5000;  // the event ends the wait, not the next poll
  // Follows the same process again. The first follow took about 0.3 s, so the script has well over
  // a second left when the event is set after 200 ms.
  result = FollowProcessTree(slow, options);
  // Has to come before CloseHandle, or the thread might set an event already closed.
  setter.join();
  EXPECT_EQ(result.end, FollowResult::End::Cancelled);
  EXPECT_LT(Since(t0), 1500u);
  CloseHandle(cancel);
}

TEST_F(ProcessTree, AHandleThatIsNoProcessFails) {
  // A valid handle of the wrong kind. Start is not called, so TearDown has no process to wait for.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FollowResult result = FollowProcessTree(event, FollowOptions());
  EXPECT_EQ(result.end, FollowResult::End::Failed);
  EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

}  // namespace
