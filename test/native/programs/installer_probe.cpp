// The installer primitives of src/common on real files and real processes,
// built beside the module and run by the suite on both builds:
//   installer_probe type FILE...
//     one "FILE<TAB>type" line each (or "FILE<TAB>error:missing|directory|
//     unreadable CODE")
//   installer_probe follow PROGRAM [ARG...]
//     starts the program and follows it and the processes it starts; one line
//     per event: "seen PID PARENT IMAGE MS", "ended PID exit=CODE|unknown MS",
//     then "process PID PARENT IMAGE" for each process as last seen and
//     "end HOW root-exit=CODE snapshots=N ms=MS". Exits 0 when it followed
//     to the end, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "../../../src/common/InstallerType.h"
#include "../../../src/common/ProcessTree.h"
#include "../../../src/platform/win32.h"

namespace {

WString Widen(const std::string& text) {
  if (text.empty()) return WString();
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  WString out(static_cast<size_t>(length), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
  return out;
}

std::string Narrow(const WString& text) {
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), 0);
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length,
                      nullptr, nullptr);
  return out;
}

int Types(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    InstallerFileType found = DetectInstallerFile(Widen(argv[i]));
    switch (found.problem) {
      case InstallerFileType::Problem::None:
        std::printf("%s\t%s\n", argv[i], InstallerTypeName(found.type));
        break;
      case InstallerFileType::Problem::Missing:
        std::printf("%s\terror:missing %lu\n", argv[i], static_cast<unsigned long>(found.error));
        break;
      case InstallerFileType::Problem::Directory:
        std::printf("%s\terror:directory %lu\n", argv[i], static_cast<unsigned long>(found.error));
        break;
      case InstallerFileType::Problem::Unreadable:
        std::printf("%s\terror:unreadable %lu\n", argv[i], static_cast<unsigned long>(found.error));
        break;
    }
  }
  return 0;
}

// Quoted where it holds a space; the probe's arguments hold no quotes.
WString CommandLine(int argc, char** argv) {
  WString line;
  for (int i = 2; i < argc; ++i) {
    WString arg = Widen(argv[i]);
    if (!line.empty()) line.push_back(' ');
    bool quote = arg.empty() || arg.find_first_of(WIDE(" \t")) != WString::npos;
    if (quote) line.push_back('"');
    line += arg;
    if (quote) line.push_back('"');
  }
  return line;
}

int Follow(int argc, char** argv) {
  if (argc < 3) return 2;
  WString line = CommandLine(argc, argv);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    std::printf("start-failed %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  CloseHandle(started.hThread);
  FollowOptions options;
  options.timeoutMs = 120000;
  options.onSeen = [](const FollowedProcess& p) {
    std::printf("seen %lu %lu %s %llu\n", static_cast<unsigned long>(p.pid),
                static_cast<unsigned long>(p.parentPid),
                p.image.empty() ? "-" : Narrow(p.image).c_str(),
                static_cast<unsigned long long>(p.seenMs));
    std::fflush(stdout);
  };
  options.onEnded = [](const FollowedProcess& p) {
    std::string code = p.exitCodeKnown ? std::to_string(p.exitCode) : "unknown";
    std::printf("ended %lu exit=%s %llu\n", static_cast<unsigned long>(p.pid), code.c_str(),
                static_cast<unsigned long long>(p.endedMs));
    std::fflush(stdout);
  };
  FollowResult result = FollowProcessTree(started.hProcess, options);
  static const char* const kEnds[] = {"AllEnded", "TimedOut", "Cancelled", "Failed"};
  const FollowedProcess& root = result.processes.at(0);
  std::string rootExit = root.exitCodeKnown ? std::to_string(root.exitCode) : "unknown";
  uint64_t last = 0;
  for (const FollowedProcess& p : result.processes) {
    last = p.endedMs > last ? p.endedMs : last;
    std::printf("process %lu %lu %s\n", static_cast<unsigned long>(p.pid),
                static_cast<unsigned long>(p.parentPid),
                p.image.empty() ? "-" : Narrow(p.image).c_str());
  }
  std::printf("end %s root-exit=%s snapshots=%zu ms=%llu\n", kEnds[static_cast<int>(result.end)],
              rootExit.c_str(), result.snapshots, static_cast<unsigned long long>(last));
  CloseHandle(started.hProcess);
  return result.end == FollowResult::End::AllEnded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "type") == 0) return Types(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "follow") == 0) return Follow(argc, argv);
  std::fprintf(stderr, "usage: installer_probe type FILE... | follow PROGRAM [ARG...]\n");
  return 2;
}
