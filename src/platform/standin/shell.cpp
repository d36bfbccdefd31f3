// COM initialisation, CoTaskMem strings and the shell's Apps folder. The
// folder's entries come from shell/appsfolder; COM balance, live objects and
// live strings are written to shell/com.log so a test can see leaks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal.h"

// The interface and handler ids, with their Windows values.
const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellItem = {
    0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
const IID IID_IEnumShellItems = {
    0x70629033, 0xE363, 0x4A28, {0xA5, 0x67, 0x0D, 0xB7, 0x80, 0x06, 0xE6, 0xD7}};
const GUID BHID_EnumItems = {
    0x94F60519, 0x2850, 0x4924, {0xAA, 0x5A, 0xD1, 0x5E, 0x84, 0x86, 0x80, 0x39}};

using namespace standin;

namespace {

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x800401F0);  // CO_E_NOTINITIALIZED
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);    // from ERROR_FILE_NOT_FOUND
constexpr HRESULT kNoObject = static_cast<HRESULT>(0x800401E5);        // MK_E_NOOBJECT
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);     // E_OUTOFMEMORY

// Depth of CoInitialize calls on this thread not yet matched by CoUninitialize.
// SHCreateItemFromParsingName refuses to work while it is 0, even if another thread has
// initialised.
thread_local int tComDepth = 0;
std::atomic<long> gLiveObjects{0};

// Guards both LiveBlocks() and gBadFrees.
std::mutex gMemoryMutex;
// The set is allocated once and never deleted, so CoTaskMemFree can still use it while static
// objects are being destroyed at exit.
std::unordered_set<void*>& LiveBlocks() {
  static auto* blocks = new std::unordered_set<void*>();
  return *blocks;
}
long gBadFrees = 0;

std::mutex gLogMutex;
// The log is opened, appended to and closed for each line, so a line is handed to the system
// before the call returns. Without a root, or if the open fails, the line is dropped silently.
void RecordCom(const std::string& line) {
  std::string path = UnderRoot("shell/com.log");
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Copies the terminator too, so "ab" takes three WCHARs. The block is entered in LiveBlocks() and
// belongs to the caller, who must give it to CoTaskMemFree.
LPWSTR AllocString(const std::u16string& text) {
  auto* block = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  std::lock_guard<std::mutex> lock(gMemoryMutex);
  LiveBlocks().insert(block);
  return block;
}

// One field of the fixture: a display or parsing name, or a name that fails.
struct Name {
  std::u16string text;
  bool fails = false;
};

// "!fail" gives a failing name, "!!fail" the text "!fail", and "!x" stays "!x" because only a
// doubled mark is shortened.
Name ParseName(const std::string& field) {
  if (field == "!fail") return {u"", true};
  // A leading "!" of a real name is written "!!".
  if (field.rfind("!!", 0) == 0) return {Utf8ToUtf16(field.substr(1)), false};
  return {Utf8ToUtf16(field), false};
}

struct Entry {
  Name display, parsing;
};

// One entry a line, display name and parsing name split at the first tab. A missing file gives no
// entries. A blank line still gives an entry with two empty names, but a newline at the very end
// adds none.
std::vector<Entry> ReadEntries() {
  std::vector<Entry> entries;
  std::string text;
  if (!ReadFile(UnderRoot("shell/appsfolder"), text)) return entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    Entry entry;
    // Without a tab, substr(0, npos) takes the whole line as display name, and the parsing name
    // stays empty without failing.
    entry.display = ParseName(line.substr(0, tab));
    if (tab != std::string::npos) entry.parsing = ParseName(line.substr(tab + 1));
    entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

// "open", "enumerate" or "next": the step of the folder that fails.
std::string FolderFailure() {
  std::string text;
  if (!ReadFile(UnderRoot("shell/appsfolder.fail"), text)) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Reference counting and QueryInterface shared by the COM objects below; a derived class supplies
// its interface id through OwnId(). The count starts at 1 for the creator, so a new object is
// handed out without a further AddRef.
template <typename Interface>
class Object : public Interface {
 public:
  Object() { ++gLiveObjects; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == OwnId()) {
      this->AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The result is kept in a local because refs is gone once the object is deleted. The atomic
    // decrement lets just one caller see 0.
    ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so outside code has to end an object through Release(), which keeps gLiveObjects in
  // step.
  ~Object() override { --gLiveObjects; }
  virtual const IID& OwnId() const = 0;

 private:
  std::atomic<ULONG> refs{1};
};

class Item : public Object<IShellItem> {
 public:
  Item(Name display, Name parsing) : display(std::move(display)), parsing(std::move(parsing)) {}

  HRESULT BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return kNoObject;
  }
  HRESULT GetParent(IShellItem** parent) override {
    if (parent != nullptr) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // Just these two kinds are served; another kind gets E_NOTIMPL, with the out pointer already
    // null.
    const Name* which = kind == SIGDN_NORMALDISPLAY            ? &display
                        : kind == SIGDN_DESKTOPABSOLUTEPARSING ? &parsing
                                                               : nullptr;
    if (which == nullptr) return E_NOTIMPL;
    if (which->fails) return E_FAIL;
    *name = AllocString(which->text);
    return *name == nullptr ? kOutOfMemory : S_OK;
  }
  HRESULT GetAttributes(SFGAOF, SFGAOF* attributes) override {
    if (attributes != nullptr) *attributes = 0;
    return E_NOTIMPL;
  }
  HRESULT Compare(IShellItem*, SICHINTF, int* order) override {
    if (order != nullptr) *order = 0;
    return E_NOTIMPL;
  }

 protected:
  const IID& OwnId() const override { return IID_IShellItem; }

 private:
  Name display, parsing;
};

class Enumerator : public Object<IEnumShellItems> {
 public:
  Enumerator(std::vector<Entry> entries, bool failAtEnd)
      : entries(std::move(entries)), failAtEnd(failAtEnd) {}

  // With two entries left, Next(3) stores two items, sets fetched to 2 and returns S_FALSE, or
  // E_FAIL when failAtEnd is set. The caller owns those two items in either case. fetched may be
  // null only for a count of 1, where the result alone tells whether an item came.
  HRESULT Next(ULONG count, IShellItem** items, ULONG* fetched) override {
    if (items == nullptr || (count != 1 && fetched == nullptr)) return E_INVALIDARG;
    ULONG taken = 0;
    while (taken < count && next < entries.size()) {
      items[taken++] = new Item(entries[next].display, entries[next].parsing);
      ++next;
    }
    if (fetched != nullptr) *fetched = taken;
    if (taken == count) return S_OK;
    return failAtEnd ? E_FAIL : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // next never passes entries.size(), so this cannot wrap. Skip(5) with two left stops at the
    // end and returns S_FALSE.
    size_t left = entries.size() - next;
    next += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumShellItems** copy) override {
    if (copy != nullptr) *copy = nullptr;
    return E_NOTIMPL;
  }

 protected:
  const IID& OwnId() const override { return IID_IEnumShellItems; }

 private:
  // The enumerator's own copy of the list: Reset() replays the same entries even if the fixture
  // has changed since.
  std::vector<Entry> entries;
  size_t next = 0;
  bool failAtEnd;
};

// Its names come from Item::GetDisplayName; only binding differs, as this item can be enumerated.
class AppsFolder : public Item {
 public:
  AppsFolder()
      : Item({u"Applications", false}, {u"::{4234D49B-0245-4DF3-B780-3893943456E1}", false}) {}

  HRESULT BindToHandler(IBindCtx*, REFGUID handler, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(handler == BHID_EnumItems)) return kNoObject;
    if (!(riid == IID_IEnumShellItems) && !(riid == IID_IUnknown)) return E_NOINTERFACE;
    // Read at each bind. "enumerate" fails here, while "next" is passed to the Enumerator and
    // shows only when the entries run out.
    std::string failure = FolderFailure();
    if (failure == "enumerate") return E_FAIL;
    *object = static_cast<IEnumShellItems*>(new Enumerator(ReadEntries(), failure == "next"));
    return S_OK;
  }
};

}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  // A nested call returns S_FALSE but still adds to the depth, so it needs its own CoUninitialize.
  HRESULT result = tComDepth == 0 ? S_OK : S_FALSE;
  ++tComDepth;
  RecordCom("CoInitialize thread=" + std::to_string(GetCurrentThreadId()) +
            " result=" + std::to_string(result) + " depth=" + std::to_string(tComDepth));
  return result;
}

void CoUninitialize() {
  // One call too many is ignored, as on Windows; the record shows it as -1.
  int depth = tComDepth > 0 ? --tComDepth : -1;
  long blocks, badFrees;
  {
    // Both figures are copied under one lock, which is released before RecordCom takes the log's
    // lock and writes the file.
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    blocks = static_cast<long>(LiveBlocks().size());
    badFrees = gBadFrees;
  }
  RecordCom("CoUninitialize thread=" + std::to_string(GetCurrentThreadId()) +
            " depth=" + std::to_string(depth) + " objects=" + std::to_string(gLiveObjects.load()) +
            " memory=" + std::to_string(blocks) + " badFrees=" + std::to_string(badFrees));
}

void CoTaskMemFree(LPVOID memory) {
  if (memory == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    // A block that is not ours is counted, never freed: it would corrupt the heap.
    if (LiveBlocks().erase(memory) == 0) {
      ++gBadFrees;
      return;
    }
  }
  // The block must leave the set before it is freed: otherwise another thread could be given the
  // same address by malloc and have its new entry erased here.
  std::free(memory);
}

HRESULT SHCreateItemFromParsingName(PCWSTR path, IBindCtx* bindContext, REFIID riid,
                                    void** object) {
  (void)bindContext;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Checked before the path, so an uninitialised thread gets this error whatever it asks for.
  if (tComDepth == 0) return kNotInitialized;
  if (CompareNoCase(FromWide(path), u"shell:appsFolder") != 0) return kFileNotFound;
  if (!(riid == IID_IShellItem) && !(riid == IID_IUnknown)) return E_NOINTERFACE;
  if (FolderFailure() == "open") return kFileNotFound;
  *object = static_cast<IShellItem*>(new AppsFolder());
  return S_OK;
}
