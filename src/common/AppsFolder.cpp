#include "AppsFolder.h"

#include "Logger.h"
#include "Owners.h"
#include "Text.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

void GetAppsFolderInfo(std::vector<AppsFolderEntry>& entries) {
  HELLO_LOG(LogLevel::Info, "GetAppsFolderInfo", "enter GetAppsFolderInfo");
  // Declared first so that it ends last, after every object below is released.
  ComScope com;
  entries.clear();
  ComPtr<IShellItem> folder;
  if (FAILED(SHCreateItemFromParsingName(WIDE("shell:appsFolder"), nullptr, IID_IShellItem,
                                         folder.PutVoid()))) {
    HELLO_LOG(LogLevel::Error, "GetAppsFolderInfo", "SHCreateItemFromParsingName failed");
    return;
  }
  ComPtr<IEnumShellItems> items;
  if (FAILED(
          folder->BindToHandler(nullptr, BHID_EnumItems, IID_IEnumShellItems, items.PutVoid()))) {
    folder.Reset();
    HELLO_LOG(LogLevel::Error, "GetAppsFolderInfo", "BindToHandler failed");
    return;
  }
  for (;;) {
    ComPtr<IShellItem> item;
    // S_FALSE (the end) and errors alike end the walk.
    if (items->Next(1, item.Put(), nullptr) != S_OK || !item) break;
    std::string displayName = GetItemDisplayName(item.Get(), SIGDN_NORMALDISPLAY);
    std::string parsingName = GetItemDisplayName(item.Get(), SIGDN_DESKTOPABSOLUTEPARSING);
    entries.push_back({std::move(displayName), std::move(parsingName)});
  }
}

std::string GetItemDisplayName(IShellItem* item, SIGDN kind) {
  CoTaskText name;
  if (FAILED(item->GetDisplayName(kind, name.Put())) || name.Get() == nullptr) return std::string();
  return LPCWSTRToString(name.Get());
}
