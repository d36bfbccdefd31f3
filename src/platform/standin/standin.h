// Declarations of the Win32 subset that the module calls, with Windows'
// types, constants, error codes and x64 struct layouts. Implemented over POSIX
// in this folder; see docs/standin.md for how a fixture configures it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Exported from the one shared copy that both modules load, as a system DLL
// is one per process on Windows: its state (the keys' listings, handles,
// change notifications) is the process's, whichever module calls.
#pragma GCC visibility push(default)

// ---- basic types -----------------------------------------------------------
// Windows' calling convention for its API: stdcall on x86, the one
// convention elsewhere.
#if defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

// Sixteen bits as on Windows, where a Linux host's own wchar_t has 32. The u"..." literals that
// WIDE makes and std::u16string use this same unit, so wide text passes between them without
// conversion.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint16_t WORD;
// Fixed width on purpose: Windows' unsigned long has 32 bits, but an LP64 host's has 64, which
// would shift every struct below.
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef BOOL* LPBOOL;
typedef unsigned int UINT;
typedef int INT;
typedef LONG LSTATUS;
typedef LONG HRESULT;
typedef DWORD REGSAM;
typedef void* LPVOID;
typedef void* HANDLE;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

// Declared and never defined, so that HKEY, HWND and HINSTANCE are distinct pointer types which
// the compiler will not mix. HANDLE is a plain void* and has no such check.
struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t (*FARPROC)();

// The halves overlay QuadPart with the low one first, which matches a little-endian host: LowPart
// 0 and HighPart 1 read as 4294967296.
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Two 32-bit halves, so it is aligned to 4 bytes and not 8. Join them as (high << 32) | low
// instead of casting the struct's address to a 64-bit pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0

// ---- error codes -----------------------------------------------------------
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
// The normal end of an enumeration, not a failure: RegFindAllApps logs an error only when a
// listing ended with some other status.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_CANCELLED 1223L
#define ERROR_KEY_DELETED 1018L
#define ERROR_TIMEOUT 1460L

#define S_OK ((HRESULT)0L)
// Counts as success, since SUCCEEDED only asks for a value of at least 0. Where S_FALSE carries a
// meaning of its own, compare with S_OK.
#define S_FALSE ((HRESULT)1L)
// The cast matters where long has 64 bits: 0x80004001L is then the positive 2147500033, and only
// as a 32-bit HRESULT does it become -2147467263, which FAILED recognises.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// ---- text ------------------------------------------------------------------
#define CP_UTF8 65001

// Call it with wideLen 0 to learn the units needed, then again with a buffer. A length of -1 takes
// the text up to and including its terminator, so "abc" gives 4; a length of 3 gives 3 and writes
// no terminator. 0 means failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLen, LPWSTR wide,
                        int wideLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLen, LPSTR multiByte,
                        int multiByteLen, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// ---- files and disks -------------------------------------------------------
#define MAX_PATH 260

// As in Microsoft's C runtime, 0 means that the access is possible and -1 that it is not, the
// reverse of the BOOL functions around it.
int _waccess(const WCHAR* path, int mode);
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Left incomplete, so callers cannot make one and pass null to ReadFile, which then reads
// synchronously.
struct _OVERLAPPED;
typedef struct _OVERLAPPED* LPOVERLAPPED;

// What CreateFileW returns on failure, whereas CreateEventW, CreateThread and OpenProcess return
// null, so each result needs its own test. GetCurrentProcess gives the same bits as a valid pseudo
// handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// Has every bit set, FILE_ATTRIBUTE_DIRECTORY included. Compare with it before testing single
// bits, or a missing path looks like a directory.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define OPEN_EXISTING 3
#define FILE_BEGIN 0

// Reading only: GENERIC_READ of an existing file.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// By the Win32 contract a synchronous read at the end of the file succeeds with zero bytes read,
// so a loop has to stop on a zero count as well as on FALSE.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD GetFileAttributesW(LPCWSTR fileName);

// ---- clock -------------------------------------------------------------------
void GetSystemTimeAsFileTime(LPFILETIME time);

// ---- threads, errors, handles, events, waits --------------------------------
#define INFINITE 0xFFFFFFFFu
// A wait on several handles returns WAIT_OBJECT_0 plus the index of the handle that ended it. With
// at most 64 handles the index stops at 63, well below WAIT_TIMEOUT (258).
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

DWORD GetCurrentThreadId();
// The code is kept for each thread, and calls that succeed generally leave it as it was. Read it
// straight after a call that reported failure, before another call can replace it.
DWORD GetLastError();

// ---- the process heap ------------------------------------------------------
typedef size_t SIZE_T;
HANDLE GetProcessHeap();
// Returns 0 for the process heap and for a wrong handle alike; only the latter sets the last
// error, so the result alone does not show a failure.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);

void SetLastError(DWORD code);
BOOL CloseHandle(HANDLE handle);
// A manual-reset event stays signalled and lets every waiter through; otherwise the one wait that
// it satisfies resets it. The two BOOLs are easily swapped without a compiler error.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A thread that runs start(parameter); its handle is signalled once start
// returns. stackSize and flags are taken and not used (the host's default
// stack); a thread that cannot be made gives null and ERROR_NOT_ENOUGH_MEMORY.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId);

// The processors this process may run on (sched_getaffinity), one bit each;
// the system's are those the host has online. Only the current process's
// pseudo handle is known.
typedef ULONG_PTR DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
HANDLE GetCurrentProcess();
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);

// Slim locks (exclusive only) and condition variables, on the host's
// pthreads: statically initialised, never destroyed, as the system's are.
// SleepConditionVariableSRW gives FALSE and ERROR_TIMEOUT when its time ran
// out.
typedef struct _SRWLOCK {
  // A default mutex, not a recursive one: a thread that already holds the lock must not acquire it
  // again. It is used by address, so a lock in use must not be copied or moved.
  pthread_mutex_t mutex;
} SRWLOCK, *PSRWLOCK;
#define SRWLOCK_INIT \
  { PTHREAD_MUTEX_INITIALIZER }
typedef struct _CONDITION_VARIABLE {
  pthread_cond_t cond;
} CONDITION_VARIABLE, *PCONDITION_VARIABLE;
#define CONDITION_VARIABLE_INIT \
  { PTHREAD_COND_INITIALIZER }
void AcquireSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
void WakeConditionVariable(PCONDITION_VARIABLE condition);
void WakeAllConditionVariable(PCONDITION_VARIABLE condition);
// The caller must hold the lock. It is released during the wait and held again on return, after a
// timeout too. Wakeups can be spurious, so test the awaited condition in a loop.
BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD milliseconds,
                               ULONG flags);

// ---- registry --------------------------------------------------------------
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
// Going through LONG sign-extends the value on x64 to 0xFFFFFFFF80000002, as the Windows macro
// does. It is a marker for a root and must never be dereferenced.
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define KEY_QUERY_VALUE 0x0001
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
// The two view flags are added to the access rights and choose the 64-bit or the 32-bit registry
// view; use at most one of them.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// The sum of KEY_QUERY_VALUE (0x1), KEY_ENUMERATE_SUB_KEYS (0x8) and KEY_NOTIFY (0x10) with
// 0x20000, Windows' standard read right.
#define KEY_READ 0x20019

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L

// Like the other registry calls, it returns its error code directly instead of through
// GetLastError. A key opened here is the caller's to close with RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Count index up from 0 until ERROR_NO_MORE_ITEMS. On entry nameLen is the buffer's size in
// characters with the terminator, on return the name's length without it, so it must be set again
// before each call.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLen, LPDWORD reserved,
                      LPWSTR className, LPDWORD classLen, PFILETIME lastWriteTime);
// dataLen counts bytes, not characters, and includes a terminator only if one was stored, so text
// read from a value may lack one.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataLen);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLen, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                         LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                         PFILETIME lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLen,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLen);
LSTATUS RegCloseKey(HKEY key);
// Reports one change and must then be armed again. Arm it before reading the key: a change made
// between the reading and a later arming would go unnoticed.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                BOOL asynchronous);

// ---- processes -------------------------------------------------------------
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define CREATE_NEW_CONSOLE 0x00000010
#define SEE_MASK_NOCLOSEPROCESS 0x00000040

// Zero it and set cb to its size before use. wShowWindow is ignored unless dwFlags has
// STARTF_USESHOWWINDOW.
typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

// Both handles belong to the caller after CreateProcessW succeeds, and each needs its own
// CloseHandle; closing them does not end the process.
typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  // Filled only when fMask has SEE_MASK_NOCLOSEPROCESS, and the caller then closes it. It can be
  // null even on success, when the shell started no new process.
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

// commandLine is not const because Windows may write to it during the call: pass a writable
// buffer, not a literal.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

#define SYNCHRONIZE 0x00100000L
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
// GetExitCodeProcess gives this for a running process, but a process may also exit with 259. A
// wait on the handle tells the two apart.
#define STILL_ACTIVE 259

DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                     LPFILETIME kernelTime, LPFILETIME userTime);

// ---- the process snapshot (tlhelp32) ---------------------------------------
#define MAX_PATH 260
#define TH32CS_SNAPPROCESS 0x00000002

// dwSize must hold sizeof(PROCESSENTRY32W) before Process32FirstW. On x64 the heap ID needs 8-byte
// alignment, so 4 bytes of padding follow th32ProcessID and the whole takes 568 bytes.
typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

// Fails with INVALID_HANDLE_VALUE, not null. The snapshot is fixed when taken, so a process listed
// in it may have ended by the time it is opened.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

// ---- system information and windows ----------------------------------------
typedef struct _OSVERSIONINFOW {
  // Must be set to the struct's size before GetVersionExW, which refuses any value other than 5 *
  // 4 + 128 * 2 = 276.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

BOOL GetVersionExW(LPOSVERSIONINFOW info);
// The shared Windows directory; its length, or the size needed (with the
// terminator) when size is too small, or 0 on failure.
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
// Its System32 folder, the same way.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
// %name% references replaced by the process environment's values; the units
// written (with the terminator), the units needed when size is too small,
// or 0 on failure.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// With the FROM_ADDRESS flag moduleName is not text but an address inside the wanted module, cast
// to this type.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// ---- COM and the shell -----------------------------------------------------
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, IID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;

// Comparing raw bytes works because a GUID has no padding: 4 + 2 + 2 + 8 = 16.
inline bool operator==(const GUID& a, const GUID& b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(GUID); ++i)
    if (x[i] != y[i]) return false;
  return true;
}

extern const IID IID_IUnknown;
extern const IID IID_IShellItem;
extern const IID IID_IEnumShellItems;
extern const GUID BHID_EnumItems;

typedef enum _SIGDN {
  SIGDN_NORMALDISPLAY = 0,
  SIGDN_DESKTOPABSOLUTEPARSING = (int)0x80028000,
} SIGDN;
typedef DWORD SFGAOF;
typedef int SICHINTF;

struct IBindCtx;

// Each pointer obtained from QueryInterface or a creating call carries a reference, which its
// holder gives back with Release.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so that code holding an interface pointer cannot delete the object and has to go
  // through Release.
  virtual ~IUnknown() = default;
};

struct IShellItem : IUnknown {
  virtual HRESULT BindToHandler(IBindCtx* bindContext, REFGUID handler, REFIID riid,
                                void** object) = 0;
  virtual HRESULT GetParent(IShellItem** parent) = 0;
  // The callee allocates the name; the caller frees it with CoTaskMemFree.
  virtual HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) = 0;
  virtual HRESULT GetAttributes(SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT Compare(IShellItem* other, SICHINTF hint, int* order) = 0;
};

struct IEnumShellItems : IUnknown {
  // By COM's convention, S_FALSE means fewer than count items were delivered, so a loop that tests
  // SUCCEEDED alone would not see the end.
  virtual HRESULT Next(ULONG count, IShellItem** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumShellItems** copy) = 0;
};

// Works for the calling thread. S_FALSE (already initialised) also needs its matching
// CoUninitialize; a failure must have none.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
void CoTaskMemFree(LPVOID memory);
HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx* bindContext, REFIID riid, void** object);

#pragma GCC visibility pop
