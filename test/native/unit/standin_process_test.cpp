// The stand-in's processes beyond what the module's fixed calls exercise:
// argument splitting, time-outs, handles, reaping, elevation and COM depth.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../src/platform/standin/standin.h"

namespace {

std::string gRoot;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes the file at the end of its statement, before chmod and before a test
// runs it: Linux refuses to execute a file still open for writing.
void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// The shell-execute record of the tests: everything else zero.
SHELLEXECUTEINFOW ShellRecord(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, ULONG mask) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = mask;
  // Only the pointers are stored, so the strings must outlive the record; the tests pass literals
  // or a caller's argument.
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  return info;
}

class StandinProcess : public ::testing::Test {
 protected:
  // tool.exe is a shell script that names its output after $0, so a copy in another directory
  // writes its own tool.exe.args beside itself.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/hello-standin-native-XXXXXX";
    gRoot = mkdtemp(templ);
    setenv("HELLO_STANDIN_ROOT", gRoot.c_str(), 1);
    // mkdir makes one level at a time, so parents stand before their children in this list.
    for (const char* dir : {"/system", "/drives", "/drives/C", "/drives/C/Apps"})
      mkdir((gRoot + dir).c_str(), 0755);
    // Notes its arguments, one per line between brackets, after `seconds`.
    Write(gRoot + "/drives/C/Apps/tool.exe",
          "#!/bin/sh\nsleep \"${HELLO_SLEEP:-0}\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
          "done > \"$0.args\"\nexit 3\n",
          0755);
  }
  void TearDown() override { std::system(("rm -rf '" + gRoot + "'").c_str()); }

  std::string Args() { return Read(gRoot + "/drives/C/Apps/tool.exe.args"); }

  // Runs tool.exe through the shell with these parameters; its arguments.
  std::string RunWithParameters(const char16_t* parameters) {
    // Without this, a launch that wrote nothing would be judged by the arguments of the case
    // before.
    unlink((gRoot + "/drives/C/Apps/tool.exe.args").c_str());
    SHELLEXECUTEINFOW info =
        ShellRecord(u"open", u"C:\\Apps\\tool.exe", parameters, SEE_MASK_NOCLOSEPROCESS);
    // No expected list reads "failed", so a launch that fails shows up as a mismatch.
    if (!ShellExecuteExW(&info)) return "failed";
    // The script writes its file before it ends; reading without this wait could find it missing
    // or half written.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    return Args();
  }
};

// Backslashes are ordinary unless a quote follows; then each pair gives one, and an odd one left
// over makes the quote literal. Unescaped from C++, the fourth case is a\\"b c": two backslashes
// become one, the quote opens, and a\b c is a single argument. A pair of quotes with nothing
// between is an empty argument, while blanks alone give none.
TEST_F(StandinProcess, SplitsParametersAsAWindowsRuntimeDoes) {
  struct Case {
    const char16_t* parameters;
    const char* args;
  } cases[] = {
      {u"a b\tc", "[a]\n[b]\n[c]\n"},
      {u"\"a b\" c", "[a b]\n[c]\n"},
      {u"a\\b c\\\\", "[a\\b]\n[c\\\\]\n"},
      {u"a\\\\\"b c\"", "[a\\b c]\n"},
      {u"a\\\"b", "[a\"b]\n"},
      {u"\"a\"\"b\"", "[a\"b]\n"},
      {u"\"\" x", "[]\n[x]\n"},
      {u"\"open end", "[open end]\n"},
      {u"   ", ""},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RunWithParameters(c.parameters), c.args);
}

TEST_F(StandinProcess, CommandLineProgramIsTheFirstTokenWithExeAdded) {
  mkdir((gRoot + "/drives/C/My Apps").c_str(), 0755);
  Write(gRoot + "/drives/C/My Apps/tool.exe", Read(gRoot + "/drives/C/Apps/tool.exe"), 0755);
  struct Case {
    std::u16string commandLine;
    std::string argsFile, args;
  } cases[] = {
      {u"\"C:\\My Apps\\tool.exe\" x \"y z\"", "/drives/C/My Apps/tool.exe.args", "[x]\n[y z]\n"},
      {u"C:\\Apps\\tool a\\\"b", "/drives/C/Apps/tool.exe.args", "[a\"b]\n"},
  };
  for (Case& c : cases) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // With no application name the program comes from the command line, which must be a writable
    // buffer. Unquoted, it ends at the first blank: C:\Apps\tool a\"b runs tool.exe with the one
    // argument a"b.
    ASSERT_TRUE(CreateProcessW(nullptr, &c.commandLine[0], nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process));
    // Waits on the thread handle, which has to be signalled at the program's end just as the
    // process handle is.
    EXPECT_EQ(WaitForSingleObject(process.hThread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(process.hThread));
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_EQ(Read(gRoot + c.argsFile), c.args);
  }
}

TEST_F(StandinProcess, AHandleTimesOutWhileTheProgramRunsAndIsSignalledWhenItEnds) {
  setenv("HELLO_SLEEP", "1", 1);
  SHELLEXECUTEINFOW info =
      ShellRecord(u"runas", u"C:\\Apps\\tool.exe", u"", SEE_MASK_NOCLOSEPROCESS);
  ASSERT_TRUE(ShellExecuteExW(&info));
  // The script took its copy of the environment when it started, so clearing the variable now
  // leaves its one-second sleep alone and keeps later launches quick.
  unsetenv("HELLO_SLEEP");
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);  // exit code 3
  // The end of a process stays signalled: a second wait succeeds at once, even with no time to
  // wait.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // info.hProcess still holds the old value, so this and the wait below present a handle that is
  // already closed.
  EXPECT_FALSE(CloseHandle(info.hProcess));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_FAILED);
}

TEST_F(StandinProcess, AProgramNoOneWaitsForIsReaped) {
  // No SEE_MASK_NOCLOSEPROCESS: no handle comes back.
  SHELLEXECUTEINFOW info = ShellRecord(u"runas", u"C:\\Apps\\tool.exe", nullptr, 0);
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
  std::string log = Read(gRoot + "/system/launches.log");
  size_t at = log.rfind("\"pid\":");
  ASSERT_NE(at, std::string::npos);
  // The marker "pid": is six characters long, so the number starts at + 6, and atoi stops at the
  // first character that is no digit. rfind picks the last launch in the log.
  std::string proc = "/proc/" + std::to_string(std::atoi(log.c_str() + at + 6));
  // A zombie would keep its /proc entry.
  for (int i = 0; i < 500 && access(proc.c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(access(proc.c_str(), F_OK), 0) << Read(proc + "/stat");
}

TEST_F(StandinProcess, ADeclinedElevationFailsAsCancelledAndStartsNothing) {
  Write(gRoot + "/system/elevation", "decline\n");
  SHELLEXECUTEINFOW info =
      ShellRecord(u"runas", u"C:\\Apps\\tool.exe", u"x", SEE_MASK_NOCLOSEPROCESS);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(info.hProcess, nullptr);
  // This runs with the verb "open" while the decline is still in force, so only "runas" is subject
  // to it.
  EXPECT_EQ(RunWithParameters(u"y"), "[y]\n");  // no elevation asked: still starts
  EXPECT_EQ(access((gRoot + "/drives/C/Apps/tool.exe.args").c_str(), F_OK), 0);
}

TEST_F(StandinProcess, AMissingProgramIsFileNotFound) {
  std::u16string line = u"C:\\Apps\\missing.exe a";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  EXPECT_FALSE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SHELLEXECUTEINFOW info = ShellRecord(u"runas", u"Q:\\missing.exe", nullptr, 0);
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // ShellExecuteEx also reports failure through hInstApp, where values up to 32 are error codes; 2
  // is file not found.
  EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), 2);
}

TEST(StandinCom, InitialisationIsCountedPerThread) {
  IUnknown* item = nullptr;
  EXPECT_EQ(SHCreateItemFromParsingName(u"shell:appsFolder", nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&item)),
            static_cast<HRESULT>(0x800401F0));
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // The count is per thread: this one gets S_OK, not S_FALSE, although the main thread is already
  // at depth two.
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  // Takes the depth from two to one, so COM is still initialised for the call below.
  CoUninitialize();
  ASSERT_EQ(SHCreateItemFromParsingName(u"shell:AppsFolder", nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&item)),
            S_OK);
  // Zero references left means the caller held the only one.
  EXPECT_EQ(item->Release(), 0u);
  CoUninitialize();
  // S_OK rather than S_FALSE shows that the calls above brought the count back to zero.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace
