// startApp's native work: finds how the application of a display name starts
// (the Apps folder first, then its Uninstall entry's "DisplayIcon") and
// starts it without waiting for it. Shared by the synchronous form and the
// promise form.
#pragma once

#include <string>

// True when a start was made (a start the system then refuses still counts);
// false when nothing was found or the program is not there.
bool StartApp(const std::string& displayName);
