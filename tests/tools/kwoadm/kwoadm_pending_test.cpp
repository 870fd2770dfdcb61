// `kwoadm pending`, run as the administrator (or the start of the machine) runs it.
#include <gtest/gtest.h>

#include "platform/fs/pending_replacements.h"
#include "support/child_process.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

namespace kwoadm::test {

namespace {

namespace fs = platform::fs;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

using ToolRun = testsupport::ProgramRun;

// Runs kwoadm with `args`; what it printed on stderr is left in `errFile`.
ToolRun kwoadm(const std::vector<std::string>& args, const std::string& errFile) {
  // stderr is also left in a file, so the checks can read it after the ProgramRun is gone.
  ToolRun r = testsupport::runKwoadm(args);
  writeFile(errFile, r.err);
  return r;
}

class KwoadmPending : public ::testing::Test {
 protected:
  // Each test gets a registry store of its own, so replacements scheduled by one test never show
  // up in another test's list.
  testsupport::PrivateRegistry registry_;
  testsupport::TempDir dir_;
  std::string err_ = dir_.file("stderr.txt");
};

TEST_F(KwoadmPending, ListPrintsSourceTabTargetInOrder) {
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("s 1.dll"), dir_.file("t1.dll")));
  // An empty target schedules a deletion; list prints it with nothing after the tab.
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("gone.log"), ""));
  ToolRun r = kwoadm({"pending", "list"}, err_);
  EXPECT_EQ(r.exitCode, 0) << readFile(err_);
  EXPECT_EQ(r.out, dir_.file("s 1.dll") + "\t" + dir_.file("t1.dll") + "\n" + dir_.file("gone.log") + "\t\n");
  // apply clears the list even when every entry fails, as the empty list afterwards shows.
  ToolRun empty = kwoadm({"pending", "apply"}, err_);  // both fail: no such files
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(kwoadm({"pending", "list"}, err_).out, "");
}

TEST_F(KwoadmPending, ApplyPrintsEachResultAndExitsOneWhenAnyFailed) {
  writeFile(dir_.file("new.dll"), "new");
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("new.dll"), dir_.file("player.dll")));
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("missing.dll"), dir_.file("x.dll")));
  ToolRun r = kwoadm({"pending", "apply"}, err_);
  EXPECT_EQ(r.exitCode, 1);
  // Results come in scheduling order: the first line is for new.dll, the rest for missing.dll.
  std::string first = r.out.substr(0, r.out.find('\n') + 1);
  std::string second = r.out.substr(first.size());
  EXPECT_EQ(first, "ok\t" + dir_.file("new.dll") + "\t" + dir_.file("player.dll") + "\n");
  std::string failedPrefix = "failed\t" + dir_.file("missing.dll") + "\t" + dir_.file("x.dll") + "\t";
  // rfind(prefix, 0) == 0 checks that second starts with failedPrefix.
  EXPECT_EQ(second.rfind(failedPrefix, 0), 0u) << second;
  EXPECT_GT(second.size(), failedPrefix.size() + 1);  // a reason follows
  // The successful entry moved new.dll's bytes over player.dll.
  EXPECT_EQ(readFile(dir_.file("player.dll")), "new");
  // Nothing left: a second apply has nothing to do and succeeds.
  ToolRun again = kwoadm({"pending", "apply"}, err_);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "");
}

TEST_F(KwoadmPending, ApplyWithoutRegistryRightsDoesNothing) {
  writeFile(dir_.file("new.dll"), "new");
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("new.dll"), dir_.file("player.dll")));
  ::setenv("KWO_REGISTRY_READONLY", "1", 1);
  ToolRun r = kwoadm({"pending", "apply"}, err_);
  ::unsetenv("KWO_REGISTRY_READONLY");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(readFile(err_), "");
  // The run is refused outright: the source file stays in place and the entry stays scheduled.
  EXPECT_TRUE(fileExists(dir_.file("new.dll")));
  EXPECT_EQ(fs::listPendingReplacements().size(), 1u);
}

TEST_F(KwoadmPending, UsageErrorsExitTwoAndHelpExitsZero) {
  // Each misuse must exit 2 and print the usage line on stderr.
  for (auto args : std::vector<std::vector<std::string>>{
           {"pending"}, {"pending", "frobnicate"}, {"pending", "list", "extra"}}) {
    EXPECT_EQ(kwoadm(args, err_).exitCode, 2) << args.size();
    EXPECT_NE(readFile(err_).find("usage: kwoadm pending"), std::string::npos);
  }
  // --help exits 0 and prints the subcommands on stdout.
  ToolRun help = kwoadm({"pending", "--help"}, err_);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("kwoadm pending apply"), std::string::npos);
}

}  // namespace

}  // namespace kwoadm::test
