#include "InstallerType.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Bounds on what is read, so that a multi-gigabyte installer costs a few
// megabytes of reads at most.
constexpr uint32_t kMaxSections = 96;               // the PE loader's own limit
constexpr uint64_t kNsisWindow = 1 << 20;           // after the image, for NSIS' header
constexpr uint64_t kResourceWindow = 8ull << 20;    // of the resources, for Inno's table
constexpr uint64_t kZipTail = 65535 + 22;           // the end record and its comment
constexpr uint64_t kCentralDirectory = 1ull << 20;  // of a ZIP's directory
constexpr size_t kChunk = 64 * 1024;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

bool ReadExact(ByteSource& source, uint64_t offset, uint8_t* out, size_t count) {
  if (offset > source.Size() || source.Size() - offset < count) return false;
  return source.ReadAt(offset, out, count) == count;
}

WString LowerExtension(const WString& name) {
  size_t dot = name.find_last_of(WIDE("."));
  size_t slash = name.find_last_of(WIDE("\\/"));
  if (dot == WString::npos || (slash != WString::npos && slash > dot)) return WString();
  WString extension = name.substr(dot);
  for (WCHAR& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c + ('a' - 'A'));
  return extension;
}

// ---- Windows Installer -----------------------------------------------------
// A compound file: the class of its root storage tells an installer package
// from a patch, a merge module or a document.
InstallerType CompoundFile(ByteSource& source, const WString& fileName) {
  uint8_t header[512];
  if (!ReadExact(source, 0, header, sizeof(header))) return InstallerType::Unknown;
  uint16_t shift = Le16(header + 0x1E);
  if (shift != 9 && shift != 12) return InstallerType::Unknown;
  uint64_t sectorSize = uint64_t{1} << shift;
  uint32_t directorySector = Le32(header + 0x30);
  if (directorySector >= 0xFFFFFFFA) return InstallerType::Unknown;
  // Sector n starts at (n + 1) * size: the header takes sector -1.
  uint8_t root[128];
  if (!ReadExact(source, (uint64_t{directorySector} + 1) * sectorSize, root, sizeof(root)))
    return InstallerType::Unknown;
  if (root[0x42] != 5) return InstallerType::Unknown;  // not a root storage entry
  static const uint8_t kMsiPackage[16] = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  static const uint8_t kNone[16] = {};
  if (std::memcmp(root + 0x50, kMsiPackage, 16) == 0) return InstallerType::Msi;
  if (std::memcmp(root + 0x50, kNone, 16) == 0 && LowerExtension(fileName) == WIDE(".msi"))
    return InstallerType::Msi;
  return InstallerType::Unknown;
}

// ---- MSIX and AppX ---------------------------------------------------------
bool NamesManifest(const uint8_t* name, size_t length) {
  static const char* const kManifests[] = {"AppxManifest.xml",
                                           "AppxMetadata/AppxBundleManifest.xml"};
  for (const char* manifest : kManifests) {
    size_t n = std::strlen(manifest);
    if (length != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char a = static_cast<char>(name[i]), b = manifest[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

// Whether the ZIP's central directory names a package manifest.
bool ZipHoldsManifest(ByteSource& source) {
  uint64_t size = source.Size();
  uint64_t tailStart = size > kZipTail ? size - kZipTail : 0;
  std::vector<uint8_t> tail(static_cast<size_t>(size - tailStart));
  if (source.ReadAt(tailStart, tail.data(), tail.size()) != tail.size()) return false;
  // The end record, the last one in the file.
  if (tail.size() < 22) return false;
  size_t end = tail.size() - 22 + 1;
  bool found = false;
  while (end-- > 0) {
    if (Le32(&tail[end]) == 0x06054B50) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  uint64_t directory = Le32(&tail[end + 16]);
  uint64_t directorySize = Le32(&tail[end + 12]);
  if (directory == 0xFFFFFFFF || directorySize == 0xFFFFFFFF) {
    // ZIP64: the locator just before the end record names the ZIP64 record.
    uint8_t locator[20], record[56];
    uint64_t locatorAt = tailStart + end;
    if (locatorAt < 20 || !ReadExact(source, locatorAt - 20, locator, sizeof(locator)) ||
        Le32(locator) != 0x07064B50)
      return false;
    if (!ReadExact(source, Le64(locator + 8), record, sizeof(record)) || Le32(record) != 0x06064B50)
      return false;
    directorySize = Le64(record + 40);
    directory = Le64(record + 48);
  }
  if (directory >= size) return false;
  std::vector<uint8_t> entries(
      static_cast<size_t>(std::min({directorySize, kCentralDirectory, size - directory})));
  size_t got = source.ReadAt(directory, entries.data(), entries.size());
  for (size_t at = 0; at + 46 <= got && Le32(&entries[at]) == 0x02014B50;) {
    size_t nameLength = Le16(&entries[at + 28]);
    size_t next = at + 46 + nameLength + Le16(&entries[at + 30]) + Le16(&entries[at + 32]);
    if (at + 46 + nameLength > got) break;
    if (NamesManifest(&entries[at + 46], nameLength)) return true;
    at = next;
  }
  return false;
}

InstallerType Zip(ByteSource& source, const WString& fileName) {
  WString extension = LowerExtension(fileName);
  if (extension == WIDE(".msix") || extension == WIDE(".appx") ||
      extension == WIDE(".msixbundle") || extension == WIDE(".appxbundle"))
    return InstallerType::Msix;
  return ZipHoldsManifest(source) ? InstallerType::Msix : InstallerType::Unknown;
}

// ---- Windows programs ------------------------------------------------------
struct Section {
  char name[9];
  uint64_t rawOffset;
  uint64_t rawSize;
};

// The sections of a PE program; false when the file is not one.
bool PeSections(ByteSource& source, std::vector<Section>& sections) {
  uint8_t dos[64];
  if (!ReadExact(source, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t pe = Le32(dos + 0x3C);
  uint8_t header[24];
  if (!ReadExact(source, pe, header, sizeof(header)) || std::memcmp(header, "PE\0\0", 4) != 0)
    return false;
  uint32_t count = Le16(header + 6);
  uint32_t optionalSize = Le16(header + 20);
  uint16_t characteristics = Le16(header + 22);
  // A program: an executable image that is not a DLL.
  constexpr uint16_t kExecutable = 0x0002, kDll = 0x2000;
  if ((characteristics & kExecutable) == 0 || (characteristics & kDll) != 0) return false;
  if (count > kMaxSections) return false;
  std::vector<uint8_t> table(count * size_t{40});
  if (count > 0 && !ReadExact(source, uint64_t{pe} + 24 + optionalSize, table.data(), table.size()))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = &table[i * size_t{40}];
    Section section = {};
    std::memcpy(section.name, entry, 8);
    section.rawSize = Le32(entry + 16);
    section.rawOffset = Le32(entry + 20);
    sections.push_back(section);
  }
  return true;
}

// NSIS' first header: flags, 0xDEADBEEF, "NullsoftInst", then the lengths.
// Its stub looks for it at 512-byte steps; it follows the stub's image.
bool NsisHeader(ByteSource& source, uint64_t imageEnd) {
  static const uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                         's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  uint64_t begin = imageEnd & ~uint64_t{511};
  uint64_t end = std::min(source.Size(), begin + kNsisWindow);
  std::vector<uint8_t> buffer(kChunk);
  for (uint64_t at = begin; at + 28 <= end; at += kChunk) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, end - at));
    size_t got = source.ReadAt(at, buffer.data(), want);
    for (size_t i = 0; i + 28 <= got; i += 512) {
      uint32_t flags = Le32(&buffer[i]);
      if ((flags & ~uint32_t{0xF}) == 0 && std::memcmp(&buffer[i + 4], kSignature, 16) == 0)
        return true;
    }
    if (got < want) break;
  }
  return false;
}

// The Inno Setup loader's offset table: "rDlPtS" and a version mark, in
// resource 11111 since 5.1.5, before that at the offset the header at 0x30
// ("Inno") gives.
const uint8_t kInnoTables[][12] = {
    {'r', 'D', 'l', 'P', 't', 'S', '0', '2', 0x87, 'e', 'V', 'x'},
    {'r', 'D', 'l', 'P', 't', 'S', '0', '4', 0x87, 'e', 'V', 'x'},
    {'r', 'D', 'l', 'P', 't', 'S', '0', '5', 0x87, 'e', 'V', 'x'},
    {'r', 'D', 'l', 'P', 't', 'S', '0', '6', 0x87, 'e', 'V', 'x'},
    {'r', 'D', 'l', 'P', 't', 'S', '0', '7', 0x87, 'e', 'V', 'x'},
    {'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A},
};

bool IsInnoTable(const uint8_t* bytes) {
  for (const auto& id : kInnoTables)
    if (std::memcmp(bytes, id, 12) == 0) return true;
  return false;
}

// One pass over [begin, end), in chunks that overlap by a table ID's length.
bool HoldsInnoTable(ByteSource& source, uint64_t begin, uint64_t end) {
  end = std::min(end, source.Size());
  std::vector<uint8_t> buffer(kChunk + 11);
  for (uint64_t at = begin; at < end && end - at >= 12;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
    size_t got = source.ReadAt(at, buffer.data(), want);
    if (got < 12) return false;
    for (size_t i = 0; i + 12 <= got; ++i)
      if (buffer[i] == 'r' && IsInnoTable(&buffer[i])) return true;
    if (got < want) return false;
    at += got - 11;
  }
  return false;
}

bool InnoTable(ByteSource& source, const std::vector<Section>& sections) {
  uint8_t old[12];
  if (ReadExact(source, 0x30, old, sizeof(old)) && std::memcmp(old, "Inno", 4) == 0 &&
      Le32(old + 4) == ~Le32(old + 8)) {
    uint8_t table[12];
    if (ReadExact(source, Le32(old + 4), table, sizeof(table)) && IsInnoTable(table)) return true;
  }
  for (const Section& section : sections) {
    if (std::strcmp(section.name, ".rsrc") != 0) continue;
    if (HoldsInnoTable(source, section.rawOffset,
                       section.rawOffset + std::min(section.rawSize, kResourceWindow)))
      return true;
  }
  return false;
}

InstallerType Program(ByteSource& source) {
  std::vector<Section> sections;
  if (!PeSections(source, sections)) return InstallerType::Unknown;
  uint64_t imageEnd = 0;
  for (const Section& section : sections) {
    if (std::strcmp(section.name, ".wixburn") == 0) return InstallerType::Burn;
    if (section.rawSize > 0) imageEnd = std::max(imageEnd, section.rawOffset + section.rawSize);
  }
  if (imageEnd > 0 && NsisHeader(source, imageEnd)) return InstallerType::Nsis;
  if (InnoTable(source, sections)) return InstallerType::Inno;
  return InstallerType::Exe;
}

// The file behind a handle.
class FileSource : public ByteSource {
 public:
  FileSource(HANDLE file, uint64_t size) : file(file), size(size) {}
  uint64_t Size() const override { return size; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return 0;
    size_t total = 0;
    while (total < count) {
      DWORD read = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(count - total, 1 << 20));
      if (!ReadFile(file, out + total, want, &read, nullptr) || read == 0) break;
      total += read;
    }
    return total;
  }

 private:
  HANDLE file;
  uint64_t size;
};

}  // namespace

const char* InstallerTypeName(InstallerType type) {
  switch (type) {
    case InstallerType::Msi:
      return "msi";
    case InstallerType::Nsis:
      return "nsis";
    case InstallerType::Inno:
      return "inno";
    case InstallerType::Burn:
      return "burn";
    case InstallerType::Msix:
      return "msix";
    case InstallerType::Exe:
      return "exe";
    case InstallerType::Unknown:
      break;
  }
  return "unknown";
}

size_t MemorySource::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
  if (offset >= size) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  std::memcpy(out, data + offset, n);
  return n;
}

uint64_t InstallerTypeReadLimit() {
  // The compound file's header and root entry; the ZIP's tail, ZIP64 records
  // and directory; the PE headers and section table, the NSIS window, the
  // old Inno header and table, and the resources with the chunks' overlap.
  const uint64_t compound = 512 + 128;
  const uint64_t zip = kZipTail + 20 + 56 + kCentralDirectory;
  const uint64_t program = 64 + 24 + kMaxSections * 40 + kNsisWindow + 12 + 12 + kResourceWindow +
                           (kResourceWindow / kChunk + 1) * 11;
  return 8 + std::max({compound, zip, program});
}

InstallerType DetectInstallerType(ByteSource& source, const WString& fileName) {
  uint8_t magic[8];
  if (!ReadExact(source, 0, magic, sizeof(magic))) {
    // Too short for any of the signatures below, but a ZIP's or a program's.
    return InstallerType::Unknown;
  }
  static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (std::memcmp(magic, kCompound, 8) == 0) return CompoundFile(source, fileName);
  if (std::memcmp(magic, "PK\x03\x04", 4) == 0 || std::memcmp(magic, "PK\x05\x06", 4) == 0)
    return Zip(source, fileName);
  if (magic[0] == 'M' && magic[1] == 'Z') return Program(source);
  return InstallerType::Unknown;
}

InstallerFileType DetectInstallerFile(const WString& path) {
  InstallerFileType result;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    result.error = error;
    result.problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? InstallerFileType::Problem::Missing
                         : InstallerFileType::Problem::Unreadable;
    return result;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.problem = InstallerFileType::Problem::Directory;
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  // Shared with writers and deleters: a download still held open by its
  // writer, or a file an antivirus scans, is read all the same.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    result.error = error;
    result.problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? InstallerFileType::Problem::Missing
                         : InstallerFileType::Problem::Unreadable;
    return result;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    result.error = GetLastError();
    result.problem = InstallerFileType::Problem::Unreadable;
    CloseHandle(file);
    return result;
  }
  FileSource source(file, static_cast<uint64_t>(size.QuadPart));
  result.type = DetectInstallerType(source, path);
  CloseHandle(file);
  return result;
}
