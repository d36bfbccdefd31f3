// Text: UTF-8 <-> UTF-16 at the calls into Windows (code page 65001: invalid
// input becomes U+FFFD, never a failure), and replacing within UTF-8 text.
#pragma once

#include <string>

#include "../platform/win32.h"

// Up to the first NUL of text; an empty result, with a record, when the
// conversion yields nothing.
WString StringToWstring(const std::string& text);
// text must not be null. An empty result, with a record, when the conversion
// yields nothing (an empty text included).
std::string LPCWSTRToString(LPCWSTR text);
// That record, of a conversion that yielded size bytes; for a reader that
// knows the text is empty without converting it.
void LogEmptyWideConversion(int size);

// text (not null) as UTF-8 in out, and the byte count the conversion
// measured: 0 or less when it yields nothing (an empty text included), out
// then empty. Writes no record, so that the Logger can use it too.
int WideToUtf8(LPCWSTR text, std::string& out);

// source with every occurrence of from replaced by to, searching on after each
// replacement; source itself when from is empty.
std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to);
