// Installer type detection on any bytes: no crash, no read outside them or
// beyond the bound, and the answer does not depend on how the reads are cut.
#include "../../src/common/InstallerType.h"
#include "fuzz_support.h"

namespace {

// The input's bytes, counted, in reads cut to at most `most` bytes at a time
// (a short read is what a file gives at its end).
class CountingSource : public ByteSource {
 public:
  CountingSource(const uint8_t* data, size_t size, size_t most) : memory(data, size), most(most) {}
  uint64_t Size() const override { return memory.Size(); }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
    size_t total = 0;
    while (total < count) {
      size_t got = memory.ReadAt(offset + total, out + total, std::min(most, count - total));
      if (got == 0) break;
      total += got;
    }
    read += total;
    return total;
  }
  MemorySource memory;
  size_t most;
  uint64_t read = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the name the file goes by.
  static const WCHAR* const kNames[] = {WIDE("setup.exe"), WIDE("package.msi"), WIDE("app.msix"),
                                        WIDE("archive.zip"), WIDE("")};
  const WCHAR* name = kNames[size > 0 ? data[0] % 5 : 0];
  CountingSource whole(data, size, size + 1);
  InstallerType type = DetectInstallerType(whole, name);
  FUZZ_CHECK(whole.read <= InstallerTypeReadLimit());
  CountingSource pieces(data, size, 7);
  FUZZ_CHECK(DetectInstallerType(pieces, name) == type);
  FUZZ_CHECK(std::string(InstallerTypeName(type)) != "");
  return 0;
}
