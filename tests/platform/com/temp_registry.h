// One fresh registry store for the whole test program: KWO_REGISTRY points at a database in a
// temporary folder before the first test touches the store, and child processes inherit it.
// Tests use GUIDs and ProgIDs of their own, so they never see each other's keys.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "support/private_registry.h"

namespace comtest {

inline const std::string& useTempRegistry() {
  // Ended when the program's tests have run rather than at exit, where the thread's store
  // connections it lets go of no longer exist.
  struct Store : ::testing::Environment {
    std::unique_ptr<testsupport::PrivateRegistry> registry = std::make_unique<testsupport::PrivateRegistry>();
    void TearDown() override { registry.reset(); }
  };
  static const std::string path = [] {
    auto* store = new Store;
    ::testing::AddGlobalTestEnvironment(store);  // owns it
    return store->registry->path();
  }();
  return path;
}

// The default value of HKCR\path, or "<missing>".
inline std::string classesDefault(const std::string& path, const std::string& name = "") {
  namespace reg = platform::registry;
  reg::Key key;
  if (reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key) != reg::kSuccess) return "<missing>";
  std::string value;
  if (key.queryString(name, value) != reg::kSuccess) return "<missing>";
  return value;
}

inline bool classesKeyExists(const std::string& path) {
  namespace reg = platform::registry;
  reg::Key key;
  return reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key) == reg::kSuccess;
}

// Makes the store refuse writes for the lifetime of the object.
class ReadOnlyStore {
 public:
  ReadOnlyStore() { platform::registry::setReadOnly(true); }
  ~ReadOnlyStore() { platform::registry::setReadOnly(false); }
};

}  // namespace comtest
