/*
 * Saves $KWO_REGISTRY and $KWO_REGISTRY_READONLY, points the first at the store and unsets the
 * second, then puts both back on destruction; the registry is set writable both times.
 */
#include "support/private_registry.h"

#include <stdlib.h>

#include "platform/registry/registry.h"

namespace testsupport {

PrivateRegistry::PrivateRegistry() : dir_(std::make_unique<TempDir>()) { take(dir_->file("registry.db")); }

PrivateRegistry::PrivateRegistry(const std::string& path) { take(path); }

void PrivateRegistry::take(const std::string& path) {
  path_ = path;
  save(store_);
  save(readOnly_);
  ::setenv(store_.name, path_.c_str(), 1);
  ::unsetenv(readOnly_.name);
  platform::registry::setReadOnly(false);
}

// Connections are released while $KWO_REGISTRY still names this store.
PrivateRegistry::~PrivateRegistry() {
  platform::registry::setReadOnly(false);
  platform::registry::releaseConnections();
  restore(store_);
  restore(readOnly_);
}

void PrivateRegistry::save(Saved& saved) {
  const char* value = ::getenv(saved.name);
  // had tells an unset variable from one set to "".
  saved.had = value != nullptr;
  if (value) saved.value = value;
}

void PrivateRegistry::restore(const Saved& saved) {
  if (saved.had)
    ::setenv(saved.name, saved.value.c_str(), 1);
  else
    ::unsetenv(saved.name);
}

}  // namespace testsupport
