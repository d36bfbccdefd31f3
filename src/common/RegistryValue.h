// A registry value read as text, whatever its type, the way the inventory
// reads "DisplayName" and its neighbours.
#pragma once

#include <string>

#include "../platform/win32.h"

// The value's data as UTF-16 text up to its first NUL unit (all of its whole
// units when it holds none; an odd last byte is dropped). The type is not
// looked at: a REG_EXPAND_SZ stays unexpanded, a REG_MULTI_SZ gives its first
// string, a REG_DWORD its four bytes as two units. Data longer than the first
// buffer is asked for again at the size Windows reports. The status of the
// last RegQueryValueExW; text is set only on ERROR_SUCCESS.
LSTATUS QueryText(HKEY key, const WString& valueName, WString& text);

// text without the spaces and tabs at either end; nothing else is removed.
std::string TrimBlanks(const std::string& text);
