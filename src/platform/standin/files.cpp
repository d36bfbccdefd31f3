// _waccess, GetDiskFreeSpaceExW and reading files over the mapped drives.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "handles.h"
#include "internal.h"

using namespace standin;

int _waccess(const WCHAR* path, int mode) {
  std::string host = MapPath(FromWide(path));
  // An empty host path is reported as not accessible, without asking the file system.
  if (host.empty()) return -1;
  // Mode 0 tests existence only, as on Windows.
  return access(host.c_str(), mode == 0 ? F_OK : R_OK) == 0 ? 0 : -1;
}

// Needs a path that starts with a drive, such as "C:\"; one without a colon in second place leaves
// host empty and fails with ERROR_PATH_NOT_FOUND. MapPath turns the drive into a host directory,
// and statvfs describes the file system holding it.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  std::u16string dir = FromWide(directory);
  bool drive = dir.size() >= 2 && dir[1] == u':';
  std::string host = drive ? MapPath(dir) : std::string();
  struct statvfs st;
  if (host.empty() || statvfs(host.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Block counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. The cast comes
  // first so the product is computed in 64 bits. f_bavail leaves out blocks reserved for
  // privileged users, which f_bfree includes. A null output is skipped.
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
  if (total) total->QuadPart = static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
  if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
  return TRUE;
}

// ---- reading files ---------------------------------------------------------
namespace {

// An open file: its descriptor. File handles are signalled, as on Windows
// for a handle with no I/O pending.
class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  // Runs when the last reference goes, so a call still using the file keeps the descriptor open
  // even if its handle is closed meanwhile.
  ~FileObject() override { close(fd); }
  DWORD Wait(DWORD) override { return WAIT_OBJECT_0; }
  bool TryAcquire() override { return true; }
  const int fd;
};

DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// The file object of a handle, with a reference; null with ERROR_INVALID_HANDLE.
FileObject* FileOf(HANDLE handle) {
  // FromHandle has already taken a reference: it passes to the caller with a file, and is given
  // back here when the object is of another kind.
  KernelObject* object = FromHandle(handle);
  auto* file = dynamic_cast<FileObject*>(object);
  if (file == nullptr) {
    if (object != nullptr) object->Release();
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return file;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)shareMode;
  (void)securityAttributes;
  (void)flagsAndAttributes;
  // Supports just one kind of open, an existing file for reading; other requests are refused
  // before the path is looked at.
  if (fileName == nullptr || creationDisposition != OPEN_EXISTING || access != GENERIC_READ ||
      templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host = MapPath(FromWide(fileName));
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) {
    // With an empty host stat was never called and errno would be left over from something
    // earlier, so it is consulted only when stat ran.
    SetLastError(host.empty() ? ERROR_PATH_NOT_FOUND : ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  // A directory opens only with backup semantics, which is not imitated.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Can fail although stat succeeded: stat needs no read permission on the file, and the file may
  // vanish in between.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  // The handle takes over the object's initial reference, so closing it closes the descriptor once
  // no call holds another.
  return ToHandle(new FileObject(fd));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read == nullptr || overlapped != nullptr || (buffer == nullptr && toRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  ssize_t got;
  // Repeats a read that a signal interrupted before any data arrived. The read starts at the
  // descriptor's position and advances it, so successive calls walk through the file.
  while ((got = ::read(object->fd, buffer, toRead)) < 0 && errno == EINTR) {
  }
  // Saved first because Release may close the descriptor, which can change errno.
  int error = errno;
  object->Release();
  if (got < 0) {
    SetLastError(ErrorOf(error));
    return FALSE;
  }
  // At the end a synchronous read succeeds with nothing read.
  *read = static_cast<DWORD>(got);
  return TRUE;
}

// Moves the position that the next ReadFile starts from, counted from the beginning of the file
// only. A position past the end is accepted; reading there yields zero bytes.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod) {
  if (moveMethod != FILE_BEGIN || distance.QuadPart < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  off_t at = lseek(object->fd, static_cast<off_t>(distance.QuadPart), SEEK_SET);
  object->Release();
  if (at < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (newPosition != nullptr) newPosition->QuadPart = at;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileObject* object = FileOf(file);
  if (object == nullptr) return FALSE;
  struct stat st;
  // Asks the open descriptor, not the path, so the size is still that of this file after a rename.
  int result = fstat(object->fd, &st);
  object->Release();
  if (result != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

// Looks at the path without opening it, so an unreadable file still has attributes. The answer is
// either directory or normal; a null name fails like an unmapped path.
DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string host = fileName == nullptr ? std::string() : MapPath(FromWide(fileName));
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) {
    SetLastError(host.empty() ? ERROR_PATH_NOT_FOUND : ErrorOf(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
