// kwoadm register / unregister on files that are not whole shared objects of this machine: each
// is refused with a clear reason and exit status 1, never a crash inside the dynamic loader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

TEST(KwoadmRegister, TruncatedOrForeignFilesAreRefusedWithAReason) {
  testsupport::TempDir dir;
  const std::string whole = testsupport::readFile(VERSIONED_LIBRARY_PATH);
  ASSERT_GT(whole.size(), 4096u);
  std::string foreign = whole;
  foreign[18] = static_cast<char>(foreign[18] ^ 0x7f);  // e_machine: another machine
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty", "", "shorter than an ELF header"},
      {"header only", whole.substr(0, 64), "program headers beyond the end of the file"},
      {"a quarter", whole.substr(0, whole.size() / 4), "beyond the end of the file"},
      {"half", whole.substr(0, whole.size() / 2), "beyond the end of the file"},
      {"all but the last byte", whole.substr(0, whole.size() - 1), "beyond the end of the file"},
      {"text", "just some text that is long enough to fill an ELF header of sixty-four bytes", "no ELF signature"},
      {"another machine", foreign, "built for another machine"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"register", "unregister"}) {
      SCOPED_TRACE(c.name + std::string(" / ") + command);
      std::string path = dir.file("cut.so");
      testsupport::writeFile(path, c.bytes);
      testsupport::ProgramRun run = testsupport::runKwoadm({command, path});
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find("is not a whole ELF object of this machine"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
  }
  // The whole file passes the check and is loaded: it just has no registration entry.
  testsupport::ProgramRun loaded = testsupport::runKwoadm({"register", VERSIONED_LIBRARY_PATH});
  EXPECT_EQ(loaded.exitCode, 1);
  EXPECT_NE(loaded.err.find("has no export DllRegisterServer"), std::string::npos) << loaded.err;

  // A FIFO is refused at once instead of holding the tool.
  std::string fifo = dir.file("pipe.so");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::ProgramRun run = testsupport::runKwoadm({"register", fifo});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

}  // namespace
