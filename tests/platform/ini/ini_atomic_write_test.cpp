// Writes replace the file atomically: no reader, crash or failed write ever sees half a file,
// and concurrent writers do not lose each other's changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "ini_fixture.h"
#include "platform/ini/ini.h"

namespace {
using initest::IniFile;
using namespace platform::ini;

// A file big enough that a torn copy would show: 2000 lines before the value, 100 after it.
std::string bigFile(const std::string& value) {
  std::string s = "[Pad]\r\n";
  for (int i = 0; i < 2000; ++i) s += "pad" + std::to_string(i) + "=some padding text\r\n";
  s += "[S]\r\nk=" + value + "\r\n[Tail]\r\n";
  for (int i = 0; i < 100; ++i) s += "t" + std::to_string(i) + "=1\r\n";
  return s;
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(IniAtomicWrite, OriginalIntactWhenTheNewFileCannotBeWritten) {
  // A file size limit makes writing the temporary file fail part-way, as a full disk would.
  IniFile f("[S]\r\nk=1\r\n");
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = writeString(f.path, "S", "k", std::string(200, 'x'));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(written);
  EXPECT_EQ(f.bytes(), "[S]\r\nk=1\r\n");
  EXPECT_EQ(entries(f.dir.path()), std::set<std::string>{"test.ini"});  // no temporary file left
}

TEST(IniAtomicWrite, ReaderSeesOldOrNewNeverTorn) {
  const std::string a(300, 'a'), b(150, 'b');
  IniFile f(bigFile(b));
  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      if (!writeString(f.path, "S", "k", i % 2 ? b : a)) break;
      ++writes;
    }
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done || reads == 0) {
    std::string v = readString(f.path, "S", "k", "MISSING");
    std::size_t tail = readSectionLines(f.path, "Tail").size();
    if ((v != a.substr(0, 259) && v != b) || tail != 100) ++torn;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(writes, 200);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(entries(f.dir.path()), std::set<std::string>{"test.ini"});
}

TEST(IniAtomicWrite, ConcurrentWritersLoseNothing) {
  IniFile f("", false);
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        if (!writeString(f.path, "T" + std::to_string(t % 2), "k" + std::to_string(t) + "_" + std::to_string(i), "v"))
          ++failures;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(readSectionLines(f.path, "T0").size() + readSectionLines(f.path, "T1").size(), 100u);
}

TEST(IniAtomicWrite, KilledWriterLeavesAWholeFile) {
  const std::string a(300, 'a'), b(150, 'b');
  const std::string imageA = bigFile(a), imageB = bigFile(b);
  IniFile f(imageB);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 100000; ++i) writeString(f.path, "S", "k", i % 2 ? b : a);
    _exit(0);
  }
  // Kill it at some point after it has rewritten the file a few times.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int changes = 0;
  std::string last = readString(f.path, "S", "k");
  while (changes < 20 && std::chrono::steady_clock::now() < deadline) {
    std::string v = readString(f.path, "S", "k");
    if (v != last) ++changes;
    last = v;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_GE(changes, 20);
  std::string image = f.bytes();
  EXPECT_TRUE(image == imageA || image == imageB) << "file of " << image.size() << " bytes";
}

}  // namespace
