// A private registry store for a test, a fixture or a whole test program: $KWO_REGISTRY points
// at a database in a temporary folder (or at a path given) for the object's life, writes are
// allowed ($KWO_REGISTRY_READONLY unset), and both are put back as they were afterwards.
// Child processes started meanwhile inherit the store.
#pragma once

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class PrivateRegistry {
 public:
  // A store "registry.db" in a temporary folder of its own.
  PrivateRegistry();
  // The store at `path` (its folder need not exist yet).
  explicit PrivateRegistry(const std::string& path);
  // Lets go of the store's connections and puts the environment back.
  ~PrivateRegistry();
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

  const std::string& path() const { return path_; }

 private:
  struct Saved {
    const char* name;
    bool had = false;
    std::string value;
  };
  void take(const std::string& path);
  static void save(Saved& saved);
  static void restore(const Saved& saved);

  std::unique_ptr<TempDir> dir_;
  std::string path_;
  Saved store_{"KWO_REGISTRY", false, {}};
  Saved readOnly_{"KWO_REGISTRY_READONLY", false, {}};
};

}  // namespace testsupport
