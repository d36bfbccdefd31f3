// The Apps-folder start as the module makes it, run where the suite can set
// up the folders around it (Windows only: the Apps folder cannot be filled
// there, so startApp never gets that far). Argument: a parsing name; prints
// the module's records and "result 0|1". Started with an argument that
// begins "shell:AppsFolder\" it is standing in for a planted explorer.exe:
// it writes "planted-ran.txt" beside itself and ends.
#include <cstdio>
#include <memory>
#include <string>

#include "../../../src/common/Launch.h"
#include "../../../src/common/Logger.h"

namespace {

class PrintedLog final : public LogSink {
 public:
  DWORD DirectThread() const override { return direct; }
  void Deliver(const char* file, int32_t level, const std::string& text) override {
    std::printf("%s %d %s\n", file, static_cast<int>(level), text.c_str());
  }
  void Post(const char* file, int32_t level, std::string text) override {
    Deliver(file, level, text);
  }

 private:
  const DWORD direct = GetCurrentThreadId();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string first = argv[1];
  if (first.rfind("shell:AppsFolder\\", 0) == 0) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring marker(self, length);
    marker = marker.substr(0, marker.find_last_of(L'\\') + 1) + L"planted-ran.txt";
    if (FILE* file = _wfopen(marker.c_str(), L"w")) {
      std::fputs(first.c_str(), file);
      std::fclose(file);
    }
    return 0;
  }
  Logger::GetInstance().SetSink(std::make_shared<PrintedLog>());
  const bool started = LaunchAppsFolderEntry(first);
  std::printf("result %d\n", started ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
