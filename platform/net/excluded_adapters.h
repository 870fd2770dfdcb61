// The adapter addresses that never identify a machine (virtual and dial-up adapters, and
// placeholders), shared by everything that picks "the first real adapter".
#pragma once

#include <string>
#include <string_view>

#include "platform/net/adapters.h"

namespace platform {

// The six address bytes as 12 lower-case hexadecimal digits ("%.2x" each).
std::string adapterAddressText(const NetworkAdapter& adapter);

// True when `hexText` is one of the excluded addresses, compared without regard to case.
bool isExcludedAdapterAddress(std::string_view hexText);

}  // namespace platform
