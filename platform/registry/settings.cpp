// Where the store is and how calls treat it: the path, the read-only switch, the busy timeout.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/registry/store.h"

namespace platform::registry {
namespace {
std::atomic<bool> readOnlySwitch{false};
std::atomic<uint32_t> busyMilliseconds{5000};
}  // namespace

std::string storePath() {
  // Read on every call: tests and tools point the variable at other files as they go.
  const char* env = std::getenv("KWO_REGISTRY");
  return env && *env ? std::string(env) : std::string("/var/lib/kwoupgrade/registry.db");
}

void setReadOnly(bool readOnly) { readOnlySwitch = readOnly; }

bool isReadOnly() {
  if (readOnlySwitch) return true;
  const char* env = std::getenv("KWO_REGISTRY_READONLY");
  return env && std::strcmp(env, "1") == 0;
}

void setBusyTimeout(uint32_t milliseconds) { busyMilliseconds = milliseconds; }

uint32_t busyTimeout() { return busyMilliseconds; }

void releaseConnections() { detail::closeThreadConnections(); }

}  // namespace platform::registry
