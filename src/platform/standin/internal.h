// What the stand-in's pieces share: the fixture root, path mapping and its
// own UTF conversions (independent of the module's).
#pragma once

#include <string>

#include "standin.h"

namespace standin {

// HELLO_STANDIN_ROOT, read on every call so a test may point it elsewhere;
// empty means an empty machine.
std::string Root();

// Root() + "/" + relative, or empty when no root is set.
std::string UnderRoot(const std::string& relative);

// A Windows path as a host path: "X:\a" and "X:/a" go below Root()/drives/X;
// anything else is taken as a host path with backslashes turned into slashes.
// Empty when the path names a drive and no root is set.
std::string MapPath(const std::u16string& windowsPath);

std::u16string Utf8ToUtf16(const std::string& text);  // invalid input -> U+FFFD
std::string Utf16ToUtf8(const std::u16string& text);  // lone surrogate -> U+FFFD

std::u16string FromWide(LPCWSTR text);  // up to the first NUL; null -> empty

bool ReadFile(const std::string& path, std::string& content);
bool FileExists(const std::string& path);

// ASCII and Latin-1 letters folded to upper case, as Windows orders names.
char16_t FoldCase(char16_t c);
// Case-insensitive comparison as the registry and file names use it.
int CompareNoCase(const std::u16string& a, const std::u16string& b);

// The file name of a registry key or value name (a value's file is "=" and
// this), as the registry stores it below the root.
std::string RegistryFileName(const std::u16string& name, bool keyName);
// The key or value name a file name stands for (any %XX is that byte).
std::u16string RegistryNameOfFile(const std::string& entry);

// The host directory of an open registry key or of a predefined root; empty
// for a handle that is not an open key. Lets the change notification watch
// the same tree the registry reads.
std::string KeyDirectory(HKEY key);

// The access an open key was opened with (KEY_READ for a root); 0 for a
// handle that is not an open key.
REGSAM KeyAccess(HKEY key);

// Ends the change notifications registered on key and signals their events,
// as closing a key does on Windows. RegCloseKey calls it before the key goes.
void EndKeyNotifications(HKEY key);

}  // namespace standin
