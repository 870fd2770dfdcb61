// Writing a module's package: one Microsoft cabinet holding one file, MSZIP-compressed, made
// with libgcab. The control unpacks it with libmspack (updatecontrol/install/cabinet.h).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kwoadm {

// The cabinet bytes holding `bytes` as the member `memberName` (UTF-8; libgcab marks a name
// that is not ASCII as UTF-8 in the member's attributes), dated `modified`. False, with `error`
// saying why, when libgcab refuses (a file over the format's 2 GiB, for one).
bool BuildCabinet(const std::string& memberName, std::string_view bytes, std::time_t modified, std::string& cabinet,
                  std::string& error);

}  // namespace kwoadm
