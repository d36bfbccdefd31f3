// The machine's identity as the registry holds it: the machine GUID
// (getDeviceId) and the BIOS's product name (getProductName).
#pragma once

#include <string>

std::string GetDeviceId();
std::string GetProductName();
