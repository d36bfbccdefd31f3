// Installer type detection on small files made here: each technology's mark,
// near misses of it, and files that are no installer at all; the bound on
// what is read of a large file; and the file-level errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../../src/common/InstallerType.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, whatever the host's byte order: 0x014C becomes 4C 01. The buffer
// grows to hold the value and any gap before it is filled with zeros, so the builders below set
// only the fields that matter. It never shrinks the buffer.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first, which keeps the whole value little-endian.
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// Grows the buffer like Put16. The data must not lie inside b, because the resize may move b's
// storage before the copy.
void PutBytes(Bytes& b, size_t at, const void* data, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  std::memcpy(&b[at], data, n);
}

// The name field of a section header holds 8 bytes, so a longer name is cut. ".wixburn" fills it
// exactly and leaves no terminating zero.
struct SectionSpec {
  const char* name;
  Bytes data;
};

// A small 32-bit PE program: headers, then each section's data at 512-byte
// file alignment, then the overlay.
Bytes Pe(const std::vector<SectionSpec>& sections, const Bytes& overlay = Bytes(),
         uint16_t characteristics = 0x0102) {
  Bytes b(0x40);
  b[0] = 'M';
  b[1] = 'Z';
  // The field at 0x3C gives the offset of the PE header, placed here right after the 64-byte DOS
  // header.
  Put32(b, 0x3C, 0x40);
  PutBytes(b, 0x40, "PE\0\0", 4);
  Put16(b, 0x44, 0x014C);
  Put16(b, 0x46, static_cast<uint16_t>(sections.size()));
  // The size of the optional header. A reader needs it to find the section table, although the
  // optional header itself stays all zeros here.
  Put16(b, 0x54, 0xE0);
  // The default 0x0102 marks a 32-bit executable image. The DLL case passes 0x2102, which adds the
  // DLL bit 0x2000.
  Put16(b, 0x56, characteristics);
  // 64 + 24 + 224 = 312: the DOS header, the PE signature with its file header, then the optional
  // header.
  size_t table = 0x40 + 24 + 0xE0;
  b.resize(table + 40 * sections.size());
  // Rounds up to a multiple of 512. Two sections end the table at 312 + 80 = 392, so the first
  // section's data starts at 512.
  size_t raw = (b.size() + 511) & ~size_t{511};
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t entry = table + 40 * i;
    std::memcpy(&b[entry], sections[i].name, std::min<size_t>(8, std::strlen(sections[i].name)));
    // The padded size is what the header states and what the file holds: 700 bytes take 1024, and
    // an empty section takes none.
    size_t size = (sections[i].data.size() + 511) & ~size_t{511};
    // Offsets 16 and 20 of a section header are the size and the file offset of its raw data.
    Put32(b, entry + 16, static_cast<uint32_t>(size));
    Put32(b, entry + 20, static_cast<uint32_t>(raw));
    b.resize(raw + size);
    // With no data the section may have size 0, and then b[raw] would lie past the end of the
    // buffer.
    if (!sections[i].data.empty())
      std::memcpy(&b[raw], sections[i].data.data(), sections[i].data.size());
    raw += size;
  }
  // Changes the size only when there are no sections, where it pads the headers to 512 bytes.
  // Either way the overlay starts at a multiple of 512.
  b.resize(raw);
  b.insert(b.end(), overlay.begin(), overlay.end());
  return b;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The image built from these is 512 + 1024 + 512 = 2048 bytes long, so an overlay after it starts
// at 2048. The offsets in the cases below follow from this.
const std::vector<SectionSpec> kCode = {{".text", Bytes(700, 0xC3)}, {".rdata", Text("hello")}};

// Flags at 0, a signature at 4, the 12 characters of the name at 8 without their terminator, then
// two sizes at 20 and 24. The rest, up to 512 bytes, is filler. Only the flags vary between cases:
// 0 and 1 are accepted, 0x100 is not.
Bytes NsisHeader(uint32_t flags = 0) {
  Bytes h;
  Put32(h, 0, flags);
  Put32(h, 4, 0xDEADBEEF);
  PutBytes(h, 8, "NullsoftInst", 12);
  Put32(h, 20, 0x1000);
  Put32(h, 24, 0x2000);
  h.resize(512, 0x5A);
  return h;
}

// The two marks share their first six bytes and differ after them. This one is looked for in the
// resources, the next one at the place that the old header at 0x30 points to.
const uint8_t kInno515[12] = {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};
const uint8_t kInno4[12] = {'r', 'D', 'l', 'P', 't', 'S', '0', '4', 0x87, 'e', 'V', 'x'};

// A compound file's header sector and a directory sector whose first entry
// is the root storage with the class given.
Bytes Compound(const uint8_t (&clsid)[16], uint8_t rootType = 5) {
  // One sector for the header and one for the directory. Sector n starts at (n + 1) * 512, so
  // directory sector 0 is at offset 512.
  Bytes b(512 * 2);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  PutBytes(b, 0, sig, 8);
  Put16(b, 0x1A, 3);
  Put16(b, 0x1C, 0xFFFE);
  // The sector size as a power of two: 1 << 9 = 512.
  Put16(b, 0x1E, 9);
  Put32(b, 0x30, 0);  // the directory is sector 0, right after the header
  const char16_t name[] = u"Root Entry";
  PutBytes(b, 512, name, sizeof(name));
  // The length is in bytes and counts the terminator: 11 UTF-16 units make 22.
  Put16(b, 512 + 0x40, sizeof(name));
  // Type 5 is a root storage. One case passes 1 to show that the MSI class alone does not make a
  // package.
  b[512 + 0x42] = rootType;
  PutBytes(b, 512 + 0x50, clsid, 16);
  return b;
}

// Differs from the patch class below in its first byte only, so the two cases together show that
// the whole class is compared, not just its common part.
const uint8_t kMsiClass[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const uint8_t kPatchClass[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// With no class to go by, the file's name decides: the same bytes are "msi" as A.MSI and "unknown"
// as a.doc.
const uint8_t kNoClass[16] = {};

// A stored (uncompressed) ZIP of empty files with these names.
Bytes Zip(const std::vector<std::string>& names) {
  // The central directory is built beside the local entries in one pass and appended afterwards,
  // as it has to record where each local entry starts.
  Bytes b, directory;
  for (const std::string& name : names) {
    size_t local = b.size();
    Put32(b, local, 0x04034B50);
    Put16(b, local + 26, static_cast<uint16_t>(name.size()));
    // The 30-byte local header is followed by the name alone. Sizes are left zero, so the next
    // entry starts right after it.
    b.resize(local + 30);
    b.insert(b.end(), name.begin(), name.end());
    size_t entry = directory.size();
    Put32(directory, entry, 0x02014B50);
    Put16(directory, entry + 28, static_cast<uint16_t>(name.size()));
    // Points back to the local header. This last field ends at 42 + 4 = 46, the fixed size of a
    // directory record, and the name follows.
    Put32(directory, entry + 42, static_cast<uint32_t>(local));
    directory.resize(entry + 46);
    directory.insert(directory.end(), name.begin(), name.end());
  }
  size_t start = b.size();
  b.insert(b.end(), directory.begin(), directory.end());
  size_t end = b.size();
  Put32(b, end, 0x06054B50);
  // The number of entries on this disk, then in total; a ZIP in one piece has the same number in
  // both.
  Put16(b, end + 8, static_cast<uint16_t>(names.size()));
  Put16(b, end + 10, static_cast<uint16_t>(names.size()));
  Put32(b, end + 12, static_cast<uint32_t>(directory.size()));
  Put32(b, end + 16, static_cast<uint32_t>(start));
  // The comment length. Writing it also brings the end record to its full 22 bytes, which is all
  // that an empty ZIP consists of.
  Put16(b, end + 20, 0);
  return b;
}

// Returns a std::string so that the table's check compares characters, not pointers. The default
// name claims nothing beyond a program.
std::string Detect(const Bytes& bytes, const char16_t* name = u"setup.exe") {
  MemorySource source(bytes.data(), bytes.size());
  return InstallerTypeName(DetectInstallerType(source, name));
}

TEST(InstallerType, EachTechnologyIsToldByItsMark) {
  // The file is 2048 + 1024 = 3072 bytes, so the table goes at 2560, inside the overlay. The
  // header at 0x30 holds "Inno", that offset and its bitwise complement (0xFFFFF5FF), and fits in
  // the DOS header before the field at 0x3C.
  Bytes oldInno = Pe(kCode, Bytes(1024, 0));
  PutBytes(oldInno, 0x30, "Inno", 4);
  uint32_t table = static_cast<uint32_t>(oldInno.size() - 512);
  Put32(oldInno, 0x34, table);
  Put32(oldInno, 0x38, ~table);
  PutBytes(oldInno, table, kInno4, 12);
  // Puts the header at 2048 + 100 = 2148, which is no multiple of 512, so the case expects a plain
  // program.
  Bytes misalignedNsis = Pe(kCode, Bytes(100, 0));
  Bytes nsisAt = NsisHeader();
  misalignedNsis.insert(misalignedNsis.end(), nsisAt.begin(), nsisAt.end());
  // Puts the header at 2048 + 4096 = 6144, which is 12 * 512, so it has to be found although it
  // does not follow the image directly.
  Bytes laterNsis = Pe(kCode, Bytes(4096, 0));
  laterNsis.insert(laterNsis.end(), nsisAt.begin(), nsisAt.end());
  // The same bytes serve two cases: as .rsrc they make an Inno installer, as .text they do not, so
  // the mark counts only in the resources.
  Bytes rsrcInno(3000, 0);
  PutBytes(rsrcInno, 2047, kInno515, 12);  // across no boundary in particular

  struct Case {
    const char* what;
    Bytes bytes;
    const char16_t* name;
    const char* type;
  } cases[] = {
      {"MSI package class", Compound(kMsiClass), u"a.bin", "msi"},
      {"compound file without a class, named .msi", Compound(kNoClass), u"C:\\x\\A.MSI", "msi"},
      {"compound file without a class, not .msi", Compound(kNoClass), u"a.doc", "unknown"},
      {"a patch is no package", Compound(kPatchClass), u"a.msi", "unknown"},
      {"compound file whose root is not a root entry", Compound(kMsiClass, 1), u"a.msi", "unknown"},
      {"compound file cut after its header",
       [] {
         Bytes b = Compound(kMsiClass);
         // The class fills offsets 592 to 607, so the cut at 600 leaves the header whole and the
         // class only half there.
         b.resize(600);
         return b;
       }(),
       u"a.msi", "unknown"},
      {"plain program", Pe(kCode), u"setup.exe", "exe"},
      {"NSIS header right after the image", Pe(kCode, NsisHeader()), u"setup.exe", "nsis"},
      {"NSIS uninstaller's header", Pe(kCode, NsisHeader(1)), u"uninstall.exe", "nsis"},
      {"NSIS header further on, at a 512-byte step", laterNsis, u"setup.exe", "nsis"},
      {"NSIS header off the 512-byte steps", misalignedNsis, u"setup.exe", "exe"},
      {"NSIS-like header with unknown flags", Pe(kCode, NsisHeader(0x100)), u"setup.exe", "exe"},
      {"Burn section", Pe({{".text", Bytes(10, 0)}, {".wixburn", Bytes(64, 1)}}), u"b.exe", "burn"},
      {"Inno table in the resources", Pe({{".text", Bytes(10, 0)}, {".rsrc", rsrcInno}}), u"i.exe",
       "inno"},
      {"Inno table outside the resources", Pe({{".text", rsrcInno}}), u"i.exe", "exe"},
      {"old Inno header at 0x30", oldInno, u"i.exe", "inno"},
      {"a DLL", Pe(kCode, Bytes(), 0x2102), u"x.dll", "unknown"},
      {"MZ without a PE header", Text("MZ\x90\x00 this is a DOS program"), u"old.exe", "unknown"},
      {"PE header beyond the end",
       [] {
         Bytes b = Pe(kCode);
         // Moves the PE header's offset to nearly 2 GiB, far past the end of this small file, so
         // the offset has to be checked before it is followed.
         Put32(b, 0x3C, 0x7FFFFFF0);
         return b;
       }(),
       u"x.exe", "unknown"},
      {"MSIX package", Zip({"AppxBlockMap.xml", "AppxManifest.xml"}), u"app.zip", "msix"},
      {"MSIX bundle", Zip({"AppxMetadata/AppxBundleManifest.xml"}), u"app.zip", "msix"},
      {"ZIP named .msix", Zip({"readme.txt"}), u"App.Msix", "msix"},
      {"plain ZIP", Zip({"readme.txt", "setup.exe"}), u"app.zip", "unknown"},
      {"empty ZIP", Zip({}), u"app.zip", "unknown"},
      {"text", Text("#!/bin/sh\necho hello\n"), u"setup.exe", "unknown"},
      {"empty file", Bytes(), u"setup.exe", "unknown"},
      {"one byte", Bytes(1, 'M'), u"setup.exe", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes, c.name), c.type) << c.what;
}

// A large file whose headers claim large regions: the bytes given at its
// start and at its end, zeros between.
class VirtualFile : public ByteSource {
 public:
  VirtualFile(Bytes head, Bytes tail, uint64_t size)
      : head(std::move(head)), tail(std::move(tail)), size(size) {}
  uint64_t Size() const override { return size; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
    // Besides marking the end, this keeps size - offset below from wrapping around, as both are
    // unsigned.
    if (offset >= size) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
    // Needs a tail no longer than the file. An empty tail gives tailStart == size, which no offset
    // reaches.
    const uint64_t tailStart = size - tail.size();
    for (size_t i = 0; i < n; ++i) {
      uint64_t at = offset + i;
      out[i] = at < head.size() ? head[at] : at >= tailStart ? tail[at - tailStart] : 0;
    }
    // Counts the bytes handed out, not those asked for; a call at or past the end returns earlier
    // and is not counted at all.
    read += n;
    ++reads;
    return n;
  }
  Bytes head, tail;
  uint64_t size;
  uint64_t read = 0;
  uint64_t reads = 0;
};

TEST(InstallerType, ReadsABoundedPartOfALargeFile) {
  const uint64_t kTwoGigabytes = 2ull << 30;
  // A program whose resources claim nearly all of it.
  Bytes program = Pe({{".text", Bytes(10, 0)}, {".rsrc", Bytes(10, 0)}});
  // Overwrites the raw size in the second section's header, .rsrc. The section starts at 1024 and
  // 0x7FFF0000 is 64 KiB short of 2 GiB, so the claim still fits in the file and cannot be
  // dismissed as out of range.
  Put32(program, 0x40 + 24 + 0xE0 + 40 + 16, 0x7FFF0000);
  // A ZIP whose directory, at its start, claims all the rest.
  Bytes end;
  Put32(end, 0, 0x06054B50);
  // 46 + 0x7FFFFF00 ends just before the end record, so this claim is plausible too. The entry
  // counts stay zero, and "msix" is still expected from the name in the directory.
  Put32(end, 12, 0x7FFFFF00);
  Put32(end, 16, 30 + 16);  // after the one local header and its name
  // The full record with an empty comment, which places it in the last 22 bytes of the file.
  end.resize(22);
  struct Case {
    const char* what;
    Bytes head, tail;
    const char* type;
  } cases[] = {
      {"program", program, Bytes(), "exe"},
      {"ZIP", Zip({"AppxManifest.xml"}), end, "msix"},
  };
  for (const Case& c : cases) {
    // A new file for each case, so its counters start at zero. The name big.bin gives no hint of
    // the type.
    VirtualFile file(c.head, c.tail, kTwoGigabytes);
    EXPECT_STREQ(InstallerTypeName(DetectInstallerType(file, u"big.bin")), c.type) << c.what;
    EXPECT_LE(file.read, InstallerTypeReadLimit()) << c.what;
    std::printf("[ figures  ] %s of 2 GiB: %llu bytes read in %llu reads (limit %llu)\n", c.what,
                static_cast<unsigned long long>(file.read),
                static_cast<unsigned long long>(file.reads),
                static_cast<unsigned long long>(InstallerTypeReadLimit()));
  }
  // Bounds the limit itself; otherwise a limit as large as the file would let the check above
  // pass.
  EXPECT_LT(InstallerTypeReadLimit(), 16ull << 20);
}

TEST(InstallerType, FilesThatCannotBeReadAreTold) {
  char templ[] = "/tmp/hello-installer-type-XXXXXX";
  std::string dir = mkdtemp(templ);
  std::string file = dir + "/setup.msi";
  Bytes msi = Compound(kMsiClass);
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before it is examined.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(msi.data()), msi.size());
  // Widens char by char, which is right only for ASCII paths such as these.
  auto wide = [](const std::string& s) { return WString(s.begin(), s.end()); };

  InstallerFileType found = DetectInstallerFile(wide(file));
  EXPECT_EQ(found.problem, InstallerFileType::Problem::None);
  EXPECT_EQ(found.type, InstallerType::Msi);
  found = DetectInstallerFile(wide(dir));
  EXPECT_EQ(found.problem, InstallerFileType::Problem::Directory);
  found = DetectInstallerFile(wide(dir + "/missing.exe"));
  EXPECT_EQ(found.problem, InstallerFileType::Problem::Missing);
  EXPECT_EQ(found.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The path goes through a regular file as if it were a directory. That counts as missing too;
  // the error code is left unchecked.
  found = DetectInstallerFile(wide(file + "/below"));
  EXPECT_EQ(found.problem, InstallerFileType::Problem::Missing);
  // Root may read a file whatever its mode, so the check would fail for it.
  if (geteuid() != 0) {
    chmod(file.c_str(), 0);
    found = DetectInstallerFile(wide(file));
    EXPECT_EQ(found.problem, InstallerFileType::Problem::Unreadable);
    EXPECT_EQ(found.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
