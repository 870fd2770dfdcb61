// Version strings and their order (platform/version, engine/versions): a total order on the
// four numbers that parseVersion reads, whatever text the descriptors and files hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "platform/version/version.h"
#include "support/fuzz_check.h"
#include "updatecontrol/engine/versions.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

bool samePartsOf(std::string_view a, std::string_view b) {
  platform::FourPartVersion x = platform::parseVersion(a), y = platform::parseVersion(b);
  for (int i = 0; i < 4; ++i)
    if (x.part[i] != y.part[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string a = input.ConsumeRandomLengthString(64);
  const std::string b = input.ConsumeRandomLengthString(64);
  const std::string c = input.ConsumeRandomLengthString(64);

  const int ab = sign(platform::CompareVersions(a, b));
  const int ba = sign(platform::CompareVersions(b, a));
  const int bc = sign(platform::CompareVersions(b, c));
  const int ac = sign(platform::CompareVersions(a, c));
  FUZZ_CHECK(platform::CompareVersions(a, a) == 0);
  FUZZ_CHECK(ab == -ba);                          // antisymmetric
  FUZZ_CHECK((ab == 0) == samePartsOf(a, b));     // equal exactly when the numbers are
  if (ab == bc && ab != 0) FUZZ_CHECK(ac == ab);  // transitive
  if (ab == 0) FUZZ_CHECK(ac == bc);

  // The run's decision follows the order.
  using kwoupgrade::VersionDecision;
  const bool missing = input.ConsumeBool();
  const VersionDecision decision = kwoupgrade::DecideVersions(a, b, missing);
  if (ab > 0) FUZZ_CHECK(decision == VersionDecision::Update);
  if (ab < 0) FUZZ_CHECK(decision == VersionDecision::LocalNewer);
  if (ab == 0) FUZZ_CHECK(decision == (missing ? VersionDecision::Repair : VersionDecision::NoNewVersion));

  // Four numbers written the usual way read back as themselves.
  int32_t parts[4];
  for (int32_t& p : parts) p = input.ConsumeIntegral<int32_t>();
  const std::string written = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                              std::to_string(parts[2]) + "." + std::to_string(parts[3]);
  const platform::FourPartVersion read = platform::parseVersion(written);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(read.part[i] == parts[i]);
  return 0;
}
