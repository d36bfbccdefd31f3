// The Win32 seam. The module includes this instead of the SDK headers: on
// Windows it is the SDK; elsewhere it declares the small subset the module
// calls, implemented by the stand-in in standin/.
#pragma once

#include <string>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#define WIDE_(s) L##s

#else

#include "standin/standin.h"

#define WIDE_(s) u##s

#endif

// Wide literal: L"..." on Windows, u"..." on the stand-in; both UTF-16.
#define WIDE(s) WIDE_(s)

using WString = std::basic_string<WCHAR>;
