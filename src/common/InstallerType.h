// Which installer technology a file is, read from the file itself: the silent
// switches and the meaning of the exit codes follow from it. Only small,
// bounded parts of the file are read, however large it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../platform/win32.h"

enum class InstallerType {
  Unknown,  // neither a Windows program nor a package we know
  Msi,      // a Windows Installer package (compound file of the MSI class)
  Nsis,     // an NSIS installer or uninstaller (its header after the PE image)
  Inno,     // an Inno Setup installer (its loader's offset table)
  Burn,     // a WiX Burn bundle (its ".wixburn" section)
  Msix,     // an MSIX or AppX package or bundle (recognised, not run)
  Exe,      // any other Windows program
};

// "msi", "nsis", "inno", "burn", "msix", "exe" or "unknown".
const char* InstallerTypeName(InstallerType type);

// Random access to the bytes being read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Up to count bytes at offset; fewer only at the end or on a read error.
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t count) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data(data), size(size) {}
  uint64_t Size() const override { return size; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t count) override;

 private:
  const uint8_t* data;
  size_t size;
};

// The type of the bytes; fileName (may be empty) only tells an MSIX package
// by its extension and a compound file without a class by ".msi".
InstallerType DetectInstallerType(ByteSource& source, const WString& fileName);

// The most DetectInstallerType reads of any file, in bytes.
uint64_t InstallerTypeReadLimit();

struct InstallerFileType {
  enum class Problem { None, Missing, Directory, Unreadable };
  Problem problem = Problem::None;
  DWORD error = 0;  // the Windows error behind a problem
  InstallerType type = InstallerType::Unknown;
};

// Opens the file for reading (sharing it with writers) and detects its type.
InstallerFileType DetectInstallerFile(const WString& path);
