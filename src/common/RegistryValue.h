// A registry value read as text, the way the inventory reads "DisplayName"
// and its neighbours.
#pragma once

#include <string>

#include "../platform/win32.h"

// A REG_SZ or REG_EXPAND_SZ value's data as UTF-16 text up to its first NUL
// unit (all of its whole units when it holds none; an odd last byte is
// dropped), a REG_EXPAND_SZ with its environment references expanded. A value
// of any other type (REG_DWORD, REG_BINARY, REG_MULTI_SZ...) is no text and
// reads as missing: ERROR_FILE_NOT_FOUND. Data longer than the first buffer is
// asked for again at the size Windows reports. Otherwise the status of the
// last RegQueryValueExW; text is set only on ERROR_SUCCESS.
LSTATUS QueryText(HKEY key, const WString& valueName, WString& text);

// text without the spaces and tabs at either end; nothing else is removed.
std::string TrimBlanks(const std::string& text);
