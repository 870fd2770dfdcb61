// Shared by the registry store tests: a store of its own per test, and child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry/registry.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

namespace registry_test {

namespace reg = platform::registry;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder does not exist yet.
    registry_ = std::make_unique<testsupport::PrivateRegistry>(dir_.file("state/registry.db"));
    reg::setBusyTimeout(5000);
  }
  void TearDown() override {
    reg::setBusyTimeout(5000);
    registry_.reset();
  }

  const std::string& store() const { return registry_->path(); }

  // A key created for full access; fails the test when it cannot be.
  reg::Key make(reg::Hive hive, const std::string& path) {
    reg::Key k;
    EXPECT_EQ(reg::kSuccess, reg::Key::create(hive, path, reg::Access::Full, k)) << path;
    return k;
  }
  reg::Key make(const std::string& path) { return make(reg::Hive::LocalMachine, path); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::PrivateRegistry> registry_;
};

// Runs `body` in a forked child; its return value is the child's exit status. The parent's
// connections are closed first: SQLite's locks must not be carried across fork.
inline pid_t spawnChild(const std::function<int()>& body) {
  reg::releaseConnections();
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
    }
    ::_exit(rc);
  }
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
inline int waitChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace registry_test
