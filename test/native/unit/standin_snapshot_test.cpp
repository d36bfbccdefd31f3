// The stand-in's process snapshot, process queries and file reading: what the
// installer primitives call.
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

// Turns each byte into one UTF-16 unit, which is right for ASCII only; the paths built here are
// ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The reverse of Wide, again for ASCII only: the high byte of each unit is dropped. The text must
// end in a zero unit.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// A copy of the fields the tests compare, since the enumeration reuses one record for every
// process.
struct Entry {
  DWORD pid, parent;
  std::string name;
};

std::vector<Entry> Snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  std::vector<Entry> list;
  PROCESSENTRY32W entry = {};
  // The size must be set before the first call, which checks it.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, Narrow(entry.szExeFile)});
  // The loop stops on FALSE whether the list ended or a call failed; only the last error tells
  // which. It is read before CloseHandle, which could change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  return list;
}

// The result points into the list, so callers keep the snapshot in a named variable for as long as
// they use the entry. Null means the pid is not listed.
const Entry* Find(const std::vector<Entry>& list, DWORD pid) {
  for (const Entry& e : list)
    if (e.pid == pid) return &e;
  return nullptr;
}

// Waits for a file a script writes; its content.
std::string WaitForFile(const std::string& path) {
  // Tries 500 times, 10 ms apart, so it gives up after about five seconds.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string text;
    // The shell creates the file before echo fills it, so an empty file counts as not yet written.
    if (in && std::getline(in, text) && !text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Callers pass this to atoi, which makes pid 0 of it.
  return std::string();
}

class StandinSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hello-standin-snapshot-XXXXXX";
    root = mkdtemp(templ);
    // The scripts inherit this variable too and use it to find the exit-codes directory.
    setenv("HELLO_STANDIN_ROOT", root.c_str(), 1);
    mkdir((root + "/system").c_str(), 0755);
    // Has to exist beforehand: a script's redirection creates the note file but not its directory.
    mkdir((root + "/system/exit-codes").c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  // The name matters, as it is what a snapshot shows for the process. Using a name again
  // overwrites the earlier script.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = root + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  // Starts a host program; its handles.
  PROCESS_INFORMATION Start(const std::string& path) {
    // The path is the whole command line and is not quoted, so it must not contain blanks. The
    // copy gives CreateProcessW the writable buffer it needs.
    std::u16string line = Wide(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    return info;
  }

  // Closes both handles but leaves their values in place, so call it once per started program.
  void Close(PROCESS_INFORMATION& info) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  std::string root;
};

TEST_F(StandinSnapshot, ListsProcessesWithTheirParentsAndProgramNames) {
  // The two-second sleep keeps the child alive until the snapshot has been taken.
  PROCESS_INFORMATION child = Start(Script("snapchild.exe", "sleep 2\n"));
  std::vector<Entry> list = Snapshot();
  const Entry* self = Find(list, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent, static_cast<DWORD>(getppid()));
  const Entry* started = Find(list, child.dwProcessId);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->parent, GetCurrentProcessId());
  // Linux names a script's process after the script.
  EXPECT_EQ(started->name, "snapchild.exe");
  EXPECT_EQ(GetProcessId(child.hProcess), child.dwProcessId);
  Close(child);
}

TEST_F(StandinSnapshot, AnOrphanKeepsTheParentItWasFirstSeenWith) {
  // The parent starts a child, notes its pid and ends; Linux then gives the
  // child another parent, Windows keeps naming the first.
  std::string pidFile = root + "/orphan.pid";
  // The script writes the pid of its background sleep, then polls for the .seen file. The test
  // thus decides when the parent ends, and the three-second sleep has to outlast both snapshots.
  PROCESS_INFORMATION parent =
      Start(Script("parent.exe", "sleep 3 &\necho $! > '" + pidFile + "'\nwhile [ ! -f '" +
                                     pidFile + ".seen' ]; do sleep 0.02; done\n"));
  DWORD orphan = static_cast<DWORD>(std::atoi(WaitForFile(pidFile).c_str()));
  ASSERT_NE(orphan, 0u);
  const Entry* seen = nullptr;
  // Must be taken while the parent still runs: this is when the true parent can be seen, and the
  // later answer depends on it.
  std::vector<Entry> before = Snapshot();
  seen = Find(before, orphan);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->parent, parent.dwProcessId);
  // Lets the parent's loop finish, now that the pair has been seen together.
  std::ofstream(pidFile + ".seen") << "1";
  ASSERT_EQ(WaitForSingleObject(parent.hProcess, 10000), WAIT_OBJECT_0);

  std::vector<Entry> after = Snapshot();
  seen = Find(after, orphan);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->parent, parent.dwProcessId);
  // The ended parent is no longer listed, although a handle to it is still open and the orphan
  // still names it.
  EXPECT_EQ(Find(after, parent.dwProcessId), nullptr);
  Close(parent);
}

TEST_F(StandinSnapshot, EntriesAndHandlesAreCheckedAsWindowsChecksThem) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry = {};
  // Two bytes short of the real record, so the call must refuse it instead of filling it in.
  entry.dwSize = sizeof(entry) - 2;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A snapshot is not waitable, and not a process.
  EXPECT_EQ(WaitForSingleObject(snapshot, 0), WAIT_FAILED);
  EXPECT_EQ(GetProcessId(snapshot), 0u);
  EXPECT_TRUE(CloseHandle(snapshot));
  // Restores the right size, leaving the closed handle as the only thing wrong with the next call.
  entry.dwSize = sizeof(entry);
  EXPECT_FALSE(Process32NextW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Failure here is INVALID_HANDLE_VALUE, not null as with OpenProcess.
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

// A Linux exit status keeps only eight bits, so a program leaves its full code in a file named by
// its own pid ($$) and exits with the low byte. The note counts only if the two agree: 3010 with
// status 194 gives 3010, with status 0 it gives 0.
TEST_F(StandinSnapshot, ExitCodesBeyondEightBitsComeFromTheProgramsNote) {
  struct Case {
    const char* body;
    DWORD code;
  } cases[] = {
      // 3010 & 0xFF is 194.
      {"echo 3010 > \"$HELLO_STANDIN_ROOT/system/exit-codes/$$\"\nexit 194\n", 3010},
      // A note that does not match the status is not taken.
      {"echo 3010 > \"$HELLO_STANDIN_ROOT/system/exit-codes/$$\"\nexit 0\n", 0},
      {"exit 7\n", 7},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same code.exe; the wait below makes sure the earlier shell has
    // finished with the file.
    PROCESS_INFORMATION info = Start(Script("code.exe", c.body));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    // A value no case expects, so a call that succeeds without storing a code is noticed.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, c.code) << c.body;
    Close(info);
  }
}

TEST_F(StandinSnapshot, OpenProcessFollowsAnyHostProcess) {
  // A grandchild: started by a script, not by the stand-in.
  std::string pidFile = root + "/grandchild.pid";
  // The inner script is in single quotes, so $$ is the grandchild's own pid, the same one the
  // outer script writes from $!. It notes 1601 and exits with 65, the low byte (1601 - 6 * 256).
  // The final wait keeps the outer script alive until then.
  PROCESS_INFORMATION parent =
      Start(Script("outer.exe",
                   "sh -c 'echo 1601 > \"$HELLO_STANDIN_ROOT/system/exit-codes/$$\"; sleep 0.5; "
                   "exit 65' &\necho $! > '" +
                       pidFile + "'\nwait\n"));
  DWORD pid = static_cast<DWORD>(std::atoi(WaitForFile(pidFile).c_str()));
  ASSERT_NE(pid, 0u);
  // Has to happen within the grandchild's half-second sleep, while the pid still names a running
  // process.
  HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(GetProcessId(grandchild), pid);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(grandchild, &code));
  // The note is written before the sleep, so a note alone must not make a running process look
  // ended.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  FILETIME created, parentCreated, unused;
  ASSERT_TRUE(GetProcessTimes(grandchild, &created, &unused, &unused, &unused));
  ASSERT_TRUE(GetProcessTimes(parent.hProcess, &parentCreated, &unused, &unused, &unused));
  auto value = [](const FILETIME& t) {
    // Joins the halves into one 64-bit count of 100 ns units. The low half alone wraps about every
    // 429 seconds and could order two times wrongly.
    return static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  // Equal is allowed, as both processes may start within one tick of the clock.
  EXPECT_GE(value(created), value(parentCreated));
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0);
  // Only its note tells; the status went to its parent.
  EXPECT_TRUE(GetExitCodeProcess(grandchild, &code));
  EXPECT_EQ(code, 1601u);
  CloseHandle(grandchild);
  ASSERT_EQ(WaitForSingleObject(parent.hProcess, 10000), WAIT_OBJECT_0);

  Close(parent);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(StandinSnapshot, OpeningAProgramItStartedGivesThatProcessAndItsExitCode) {
  PROCESS_INFORMATION child = Start(Script("nine.exe", "sleep 0.3\nexit 9\n"));
  HANDLE opened =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 9u);
  CloseHandle(opened);
  Close(child);
}

// The status 4 goes to quiet.exe, the grandchild's parent, and no note is left. The query must
// then fail instead of reporting a made-up code, while waiting for the end still works.
TEST_F(StandinSnapshot, AProcessWithoutANoteHasNoKnownExitCode) {
  std::string pidFile = root + "/silent.pid";
  PROCESS_INFORMATION parent = Start(
      Script("quiet.exe", "sh -c 'sleep 0.3; exit 4' &\necho $! > '" + pidFile + "'\nwait\n"));
  DWORD pid = static_cast<DWORD>(std::atoi(WaitForFile(pidFile).c_str()));
  HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(grandchild, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(grandchild);
  // Lets the outer script finish before TearDown removes the directory it runs from.
  WaitForSingleObject(parent.hProcess, 10000);
  Close(parent);
}

TEST_F(StandinSnapshot, FilesReadAtAnOffsetAndTellDirectoriesApart) {
  std::string file = root + "/data.bin";
  std::ofstream(file, std::ios::binary) << "0123456789";
  std::u16string path = Wide(file), dir = Wide(root), missing = Wide(root + "/none");
  EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(dir.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The directory exists, so the error is access denied and not file not found; Windows opens
  // directories only with a special flag, and the flags here are 0.
  EXPECT_EQ(
      CreateFileW(dir.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size, at;
  ASSERT_TRUE(GetFileSizeEx(handle, &size));
  EXPECT_EQ(size.QuadPart, 10);
  at.QuadPart = 7;
  // From offset 7 of 10 bytes, three are left: the eight-byte read below succeeds and reports 3.
  ASSERT_TRUE(SetFilePointerEx(handle, at, nullptr, FILE_BEGIN));
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &read, nullptr));
  // The count from the read sets the length, since ReadFile adds no terminator.
  EXPECT_EQ(std::string(buffer, read), "789");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseHandle(handle));
  // The variable still holds the closed handle's value, which has to be refused, unlike the empty
  // read at the end of the file.
  EXPECT_FALSE(ReadFile(handle, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
