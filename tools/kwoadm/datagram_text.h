// How kwoadm listen turns a received datagram into one printed line: telemetry records are
// deciphered first, then every record is shown as UTF-8 with control bytes escaped. The
// datagrams come from anyone on the machine, so any bytes must give one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwoadm {

// Telemetry: the whole blocks deciphered, then the text up to the first zero byte.
std::string decipherTelemetryText(const std::vector<uint8_t>& datagram);

// The record as it reads: UTF-8 from code page 936, with tabs, backslashes and other control
// bytes written as escapes so that one datagram stays one line.
std::string printableRecord(const std::string& ansi);

}  // namespace kwoadm
