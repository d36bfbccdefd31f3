// The lookups of one name on the stand-in while other threads keep changing
// all three Uninstall locations at once: an application that stays installed
// is found where it is, by the lookup of its version and by the one of what
// is started, and a name that is not installed is answered as not found.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../src/common/AppRecord.h"
#include "../../../src/workers/AppLookup.h"
#include "log_capture.h"
#include "native_fixture.h"

namespace {

struct Location {
  const char* hive;
  const char* path;  // as the lookup names it, below the hive
  HKEY root;
};
const Location kLocations[] = {
    {"HKEY_CURRENT_USER", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
     HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
     HKEY_LOCAL_MACHINE},
    {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
     HKEY_LOCAL_MACHINE},
};
constexpr int kStable = 200;

std::string N3(int i) {
  char text[8];
  std::snprintf(text, sizeof(text), "%03d", i);
  return text;
}
std::string StableName(int location, int i) {
  return "Stable app " + std::to_string(location) + " " + N3(i);
}
std::string Version(int i) { return "1." + std::to_string(i); }

class LookupUnderChurn : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    for (int l = 0; l < 3; ++l) {
      for (int i = 0; i < kStable; ++i) {
        const std::string key = Subkey(l, "s" + N3(i));
        MakeKey(key, kLocations[l].hive);
        SetText(key, kLocations[l].hive, "DisplayName", StableName(l, i));
        SetText(key, kLocations[l].hive, "DisplayVersion", Version(i));
      }
    }
    log = hellotest::LogCapture::Install();
  }
  void TearDown() override {
    writers.clear();
    hellotest::LogCapture::Uninstall();
    StandinMachine::TearDown();
  }
  static std::string Subkey(int location, const std::string& name) {
    return std::string(kLocations[location].path) + "\\" + name;
  }
  void SetText(const std::string& key, const std::string& hive, const std::string& name,
               const std::string& text) {
    std::ofstream out(
        KeyPath(key, hive) + "/=" + standin::RegistryFileName(standin::Utf8ToUtf16(name), false),
        std::ios::binary);
    const uint8_t type[] = {1, 0, 0, 0};  // REG_SZ
    out.write(reinterpret_cast<const char*>(type), sizeof(type));
    for (char16_t unit : standin::Utf8ToUtf16(text) + u'\0') {
      const char bytes[] = {static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)};
      out.write(bytes, sizeof(bytes));
    }
  }
  // Adds and deletes subkeys of one location until destroyed: one that sorts
  // before every stable subkey (each time it comes or goes, all of them
  // move) and others among them.
  class Writer {
   public:
    Writer(LookupUnderChurn& test, int location)
        : churn([&test, location](int n) {
            const std::string name = n % 2 == 0 ? "!c" : "s" + N3((n * 7) % kStable) + "-c";
            const std::string key = Subkey(location, name);
            test.MakeKey(key, kLocations[location].hive);
            test.DeleteKey(key, kLocations[location].hive);
          }) {}

   private:
    hellotest::ChurnThread churn;
  };
  void ChurnEveryLocation() {
    for (int l = 0; l < 3; ++l) writers.push_back(std::make_unique<Writer>(*this, l));
  }

  std::shared_ptr<hellotest::LogCapture> log;
  std::vector<std::unique_ptr<Writer>> writers;
};

TEST_F(LookupUnderChurn, AStableApplicationIsFoundWhereItIsAndAMissingNameIsNotFound) {
  ChurnEveryLocation();
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // The last subkeys move the most under a scan; the last location is
    // reached after the other two were read.
    const int i = kStable - 1 - round % 20;
    for (int l = 0; l < 3; ++l) {
      const std::string name = StableName(l, i);
      const std::string where = std::string(kLocations[l].path) + "\\s" + N3(i);
      const FoundApp looked = RegInquryInstallInfo(name, "");
      EXPECT_EQ(RecordValue(looked.record, "DisplayVersion"), Version(i)) << name;
      EXPECT_EQ(RecordValue(looked.record, "RegHkey"), kLocations[l].hive) << name;
      EXPECT_EQ(RecordValue(looked.record, "RegPath"), where) << name;
      // The start's lookup reads the locations in another order.
      const FoundApp started = RegFindAppToStart(name, "");
      EXPECT_EQ(started.key.root, kLocations[l].root) << name;
      EXPECT_EQ(RecordValue(started.record, "RegPath"), where) << name;
      EXPECT_EQ(GetAppVersion(name, ""), Version(i)) << name;
    }
    EXPECT_TRUE(RegInquryInstallInfo("Not installed", "").record.empty());
    const FoundApp none = RegFindAppToStart("Not installed", "");
    EXPECT_TRUE(none.record.empty());
    EXPECT_EQ(none.key.root, nullptr);
  }
  // The changes fell inside the scans: else only a quiet registry was read.
  EXPECT_FALSE(log->Find("changed while it was read, reading it again").empty());
}

}  // namespace
