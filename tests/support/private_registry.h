// A private registry store for one test: $KWO_REGISTRY points into a temporary folder for the
// object's life, and is put back as it was afterwards.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/registry/registry.h"
#include "support/temp_dir.h"

namespace testsupport {

class PrivateRegistry {
 public:
  PrivateRegistry() {
    const char* old = ::getenv("KWO_REGISTRY");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("KWO_REGISTRY", dir_.file("registry.db").c_str(), 1);
    platform::registry::setReadOnly(false);
  }
  ~PrivateRegistry() {
    platform::registry::setReadOnly(false);
    platform::registry::releaseConnections();
    if (hadOld_) ::setenv("KWO_REGISTRY", old_.c_str(), 1);
    else ::unsetenv("KWO_REGISTRY");
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  TempDir dir_;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace testsupport
