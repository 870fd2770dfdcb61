// TraceFile: where the trace goes, when it is written, what a line looks like on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "platform/process/module_path.h"
#include "platform/time/clock.h"
#include "support/temp_dir.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Replaces the platform clock's local time with a settable value so stamps can be compared
// exactly; the stamps expected below show that the start value 2024-03-05 13:07:09.042 is written
// as "05:13:07:09:042", which is day, hour, minute, second and milliseconds, without year or
// month.
class FixedClock : public platform::SystemClock {
 public:
  platform::LocalTime now{2024, 3, 5, 13, 7, 9, 42};
  platform::LocalTime localTime() override { return now; }
};

// Matches one line stamp: four two-digit fields and a three-digit millisecond field, then a space
// and a tab, for example "05:13:07:09:042 \t".
const char* const kStamp = R"(\d{2}:\d{2}:\d{2}:\d{2}:\d{3} \t)";

// Gives 0 when stat fails, so a missing file and an empty one look alike here; callers check
// existence separately where that matters.
std::size_t fileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Every test runs as if the host program were dir/host.exe.
class TraceFileTest : public ::testing::Test {
 protected:
  // Pointing the executable path at dir/host.exe makes the default trace and switch files host.log
  // and host.ini inside the temporary folder; TearDown clears the path and the clock so no later
  // test inherits them.
  void SetUp() override { platform::setExecutablePathForTesting(dir.file("host.exe")); }
  void TearDown() override {
    platform::setExecutablePathForTesting("");
    platform::setClock(nullptr);
  }
  // Writes the one form of switch shown to turn tracing on: a [Log] section with Log=1, in CRLF
  // lines.
  void switchOn(const std::string& iniPath = "") { writeFile(iniPath.empty() ? dir.file("host.ini") : iniPath, "[Log]\r\nLog=1\r\n"); }
  std::string log() const { return readFile(dir.file("host.log")); }

  TempDir dir;
};

TEST_F(TraceFileTest, SwitchOffCreatesAndTouchesNothing) {
  const std::string kept(3000000, 'k');  // over the size limit: an open would empty it
  // None of these turn tracing on: no file, an empty file, Log=0, Log=1 under another section, a
  // non-numeric value, and another key.
  const char* const switches[] = {nullptr, "", "[Log]\r\nLog=0\r\n", "[Other]\r\nLog=1\r\n", "[Log]\r\nLog=on\r\n",
                                  "[Log]\r\nTrace=1\r\n"};
  for (const char* content : switches) {
    std::filesystem::remove(dir.file("host.ini"));
    if (content) writeFile(dir.file("host.ini"), content);
    for (bool existing : {false, true}) {
      std::filesystem::remove(dir.file("host.log"));
      if (existing) writeFile(dir.file("host.log"), kept);
      {
        // The inner scope ends the object's life before the file is checked, so anything written
        // on close would also be seen.
        TraceFile trace;
        EXPECT_FALSE(trace.isOpen());
        trace.Trace("not written %d", 1);
      }
      EXPECT_EQ(fileExists(dir.file("host.log")), existing) << (content ? content : "(no switch file)");
      if (existing) {
        EXPECT_EQ(fileSize(dir.file("host.log")), kept.size());
      }
    }
  }
}

TEST_F(TraceFileTest, SwitchOnCreatesTheFileBesideTheHost) {
  switchOn();
  {
    TraceFile trace;
    EXPECT_TRUE(trace.isOpen());
    EXPECT_EQ(trace.path(), dir.file("host.log"));
    EXPECT_TRUE(fileExists(dir.file("host.log")));
    trace.Trace("first");
  }
  { TraceFile().Trace("second"); }
  // The second object appends rather than truncating, so both lines appear in order, each with its
  // own stamp and a CRLF ending.
  EXPECT_TRUE(std::regex_match(log(), std::regex(std::string(kStamp) + "first\r\n" + kStamp + "second\r\n"))) << log();
}

TEST_F(TraceFileTest, NamesFollowTheHostProgram) {
  std::filesystem::create_directories(dir.file("my.dir"));
  struct Case {
    std::string host, traceFile;
  } cases[] = {
      {dir.file("host.exe"), dir.file("host.log")},
      {dir.file("host"), dir.file("host.log")},  // no extension: appended
      {dir.file("my.dir/host"), dir.file("my.dir/host.log")},  // a dot in a folder does not count
      {dir.file("my.dir/plumo.bin.exe"), dir.file("my.dir/plumo.bin.log")},
  };
  for (const Case& c : cases) {
    platform::setExecutablePathForTesting(c.host);
    EXPECT_EQ(TraceFile::defaultTraceFileName(), c.traceFile);
    std::string ini = TraceFile::defaultSwitchFileName();
    // The switch file is the trace file with "log" swapped for "ini", which holds for every case
    // here because each trace name ends in ".log".
    EXPECT_EQ(ini, c.traceFile.substr(0, c.traceFile.size() - 3) + "ini");
    switchOn(ini);
    { TraceFile().Trace("for %s", c.host.c_str()); }
    EXPECT_NE(readFile(c.traceFile).find("for " + c.host + "\r\n"), std::string::npos) << c.host;
  }
}

TEST(TraceFileNames, ModuleAndFileName) {
  // Module paths that are empty, end in a separator, or have no folder fall back to the temporary
  // folder with the base name wendle.
  const std::string tmp = platform::tempFolder();
  struct Case {
    const char* module;
    const char* fileName;
    std::string traceFile, switchFile;
  } cases[] = {
      {"/opt/app/host.exe", nullptr, "/opt/app/host.log", "/opt/app/host.ini"},
      {"/opt/app.d/host", nullptr, "/opt/app.d/host.log", "/opt/app.d/host.ini"},
      {"/opt/app/host.", nullptr, "/opt/app/host.log", "/opt/app/host.ini"},
      {"", nullptr, tmp + "wendle.log", tmp + "wendle.ini"},
      {"/opt/app/", nullptr, tmp + "wendle.log", tmp + "wendle.ini"},
      {"/opt/app/host.exe", "", "/opt/app/host.log", "/opt/app/host.ini"},
      // A relative name goes into the module's folder; either separator ends the folder.
      {"/opt/app/host.exe", "update.txt", "/opt/app/update.txt", "/opt/app/update.ini"},
      {"/opt/app/host.exe", "t", "/opt/app/t", "/opt/app/t.ini"},
      {"/opt/app.d/host.exe", "sub/trace", "/opt/app.d/sub/trace", "/opt/app.d/sub/trace.ini"},
      {"D:\\games\\host.exe", "trace.log", "D:\\games\\trace.log", "D:\\games\\trace.ini"},
      {"host.exe", "trace.log", tmp + "wendle.log", tmp + "wendle.ini"},
      {"", "trace.log", tmp + "wendle.log", tmp + "wendle.ini"},
      // An absolute name stands as it is.
      {"/opt/app/host.exe", "/var/log/kwo.trace", "/var/log/kwo.trace", "/var/log/kwo.ini"},
  };
  for (const Case& c : cases) {
    std::string traceFile = TraceFile::traceFileNameFor(c.module, c.fileName);
    EXPECT_EQ(traceFile, c.traceFile) << c.module << " + " << (c.fileName ? c.fileName : "(null)");
    // The switch file replaces the trace file's extension, or appends ".ini" when there is none,
    // as "t" gives "t.ini".
    EXPECT_EQ(TraceFile::switchFileFor(traceFile), c.switchFile) << traceFile;
  }
}

TEST_F(TraceFileTest, ModuleNameAndRelativeFileName) {
  std::filesystem::create_directories(dir.file("lib"));
  switchOn(dir.file("lib/kwo.ini"));
  { TraceFile("kwo.txt", true, 2000000, dir.file("lib/KwoUpgrade.ocx").c_str()).Trace("relative"); }
  EXPECT_NE(readFile(dir.file("lib/kwo.txt")).find("relative\r\n"), std::string::npos);
  EXPECT_FALSE(fileExists(dir.file("host.log")));
}

TEST_F(TraceFileTest, UnreadableHostPathFallsBackToTheTemporaryFolder) {
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  // TMPDIR is pointed at a fresh folder so the fallback location can be predicted and prepared,
  // and it is put back before the log is read.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  writeFile(tmp.file("wendle.ini"), "[Log]\r\nLog=1\r\n");
  {
    TraceFile trace(nullptr, true, 2000000, "");  // a module whose path cannot be read
    EXPECT_EQ(trace.path(), tmp.file("wendle.log"));
    trace.Trace("fallback");
  }
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_NE(readFile(tmp.file("wendle.log")).find("fallback\r\n"), std::string::npos);
}

TEST_F(TraceFileTest, LineFormatAndCodePage) {
  // The clock must be set before the object is made so every line carries the fixed stamp.
  FixedClock clock;
  platform::setClock(&clock);
  switchOn();
  {
    TraceFile trace;
    trace.Trace("count=%d name=%s", 3, "ab");
    // UTF-8 text is written as two-byte code-page sequences; a character with no form in that
    // page, such as the emoji, and an invalid byte each become '?', and an embedded LF becomes
    // CRLF.
    trace.Trace("更新失败 %s", "中");
    trace.Trace("two\nlines");
    trace.Trace("emoji \xF0\x9F\x98\x80 bad \xFF byte");
    // Changing the time between writes shows the stamp is taken per line: 31 December at midnight
    // gives "31:00:00:00:999".
    clock.now = {2024, 12, 31, 0, 0, 0, 999};
    // An empty message still writes the stamp and the line ending.
    trace.Trace("%s", "");
  }
  EXPECT_EQ(log(),
            "05:13:07:09:042 \tcount=3 name=ab\r\n"
            "05:13:07:09:042 \t\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC \xD6\xD0\r\n"
            "05:13:07:09:042 \ttwo\r\nlines\r\n"
            "05:13:07:09:042 \temoji ? bad ? byte\r\n"
            "31:00:00:00:999 \t\r\n");
}

TEST_F(TraceFileTest, RealClockStamp) {
  switchOn();
  { TraceFile().Trace("now"); }
  EXPECT_TRUE(std::regex_match(log(), std::regex(std::string(kStamp) + "now\r\n"))) << log();
}

// The cut counts characters, not bytes: 4094 'a' plus two CJK characters keeps 4095 characters,
// dropping the second whole, and 5000 CJK characters become 4095 two-byte characters, 8190 bytes.
TEST_F(TraceFileTest, LongMessagesAreCutToWholeCharacters) {
  FixedClock clock;
  platform::setClock(&clock);
  switchOn();
  const std::string prefix = "05:13:07:09:042 \t";
  struct Case {
    std::string message, written;
  } cases[] = {
      {std::string(4095, 'a'), std::string(4095, 'a')},
      {std::string(5000, 'a'), std::string(4095, 'a')},
      {std::string(4094, 'a') + "中文", std::string(4094, 'a') + "\xD6\xD0"},
  };
  std::string cjk;
  for (int i = 0; i < 5000; ++i) cjk += "中";
  std::string cjkWritten;
  for (int i = 0; i < 4095; ++i) cjkWritten += "\xD6\xD0";
  for (const Case& c : {cases[0], cases[1], cases[2], Case{cjk, cjkWritten}}) {
    std::filesystem::remove(dir.file("host.log"));
    { TraceFile().Trace("%s", c.message.c_str()); }
    EXPECT_EQ(log(), prefix + c.written + "\r\n") << c.message.size();
  }
}

TEST_F(TraceFileTest, SizeLimitIsCheckedWhenOpening) {
  switchOn();
  struct Case {
    std::size_t existing;
    bool append;
    int maxSize;
    bool emptied;
  } cases[] = {
      {2000001, true, 2000000, true},
      {2000000, true, 2000000, false},
      {100, true, 2000000, false},
      {100, false, 2000000, true},  // not appending: always a fresh file
      {11, true, 10, true},
  };
  for (const Case& c : cases) {
    writeFile(dir.file("host.log"), std::string(c.existing, 'x'));
    TraceFile trace(nullptr, c.append, c.maxSize);
    EXPECT_EQ(fileSize(dir.file("host.log")), c.emptied ? 0 : c.existing) << c.existing;
    trace.Trace("new");
    std::string content = log();
    EXPECT_EQ(content.find('x') == std::string::npos, c.emptied) << c.existing;
    EXPECT_EQ(content.substr(content.size() - 5), "new\r\n");
  }
  // Lines written later never empty the file, however large it grows.
  std::filesystem::remove(dir.file("host.log"));
  // A 30-byte limit is passed after the first line, yet all five lines stay, because the size is
  // checked only at opening.
  TraceFile small(nullptr, true, 30);
  for (int i = 0; i < 5; ++i) small.Trace("line %d", i);
  EXPECT_NE(log().find("line 0"), std::string::npos);
  EXPECT_NE(log().find("line 4"), std::string::npos);
}

TEST_F(TraceFileTest, ObjectsOnOneFileWriteInTheOrderOfTheirWrites) {
  switchOn();
  // Both objects hold the same file open at once, and their lines still appear in call order.
  TraceFile a, b;
  a.Trace("1");
  b.Trace("2");
  a.Trace("3");
  // The switch counts only when an object is made.
  writeFile(dir.file("host.ini"), "[Log]\r\nLog=0\r\n");
  // The switch file is changed to off only for this object; b, made while it was on, keeps
  // writing.
  TraceFile off;
  EXPECT_FALSE(off.isOpen());
  off.Trace("never");
  b.Trace("4");
  EXPECT_TRUE(std::regex_match(log(), std::regex(std::string(kStamp) + "1\r\n" + kStamp + "2\r\n" + kStamp + "3\r\n" +
                                                 kStamp + "4\r\n")))
      << log();
}

// Two processes besides this one, each with two threads, each thread with its own object.
TEST_F(TraceFileTest, ThreadsAndProcessesKeepEveryLineWhole) {
  switchOn();
  constexpr int kProcesses = 3, kThreads = 2, kLines = 400;
  // The padding makes each line long enough that a write split by another writer would break the
  // line pattern.
  const std::string padding(300, '#');
  auto writeLines = [&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        TraceFile trace;
        for (int i = 0; i < kLines; ++i) trace.Trace("P%d T%d L%d %s", process, t, i, padding.c_str());
      });
    }
    for (auto& th : threads) th.join();
  };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 1; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must close its copy of the write end, or its read would never see end of file
      // and it would wait for ever.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      writeLines(p);
      // _exit leaves the child without running the test framework's exit handling or static
      // destructors a second time.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // Closing the last write ends each child's read at end of file, so all three processes start
  // writing at about the same time.
  close(go[1]);  // the children start now
  writeLines(0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string content = log();
  const std::regex line(std::string("^") + kStamp + "P(\\d) T(\\d) L(\\d+) " + padding + "$");
  // Keyed by process and thread; a missing key starts at 0, so each writer's first line must be L0
  // and each later line one above the last.
  std::map<std::pair<int, int>, int> next;
  std::size_t count = 0, pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated tail at " << pos;
    std::smatch m;
    std::string text = content.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(text, m, line)) << "broken line " << count << ": " << text.substr(0, 80);
    int& expected = next[{std::stoi(m[1]), std::stoi(m[2])}];
    EXPECT_EQ(std::stoi(m[3]), expected) << "writer order";
    expected = std::stoi(m[3]) + 1;
    ++count;
    pos = end + 2;
  }
  // Three processes times two threads times 400 lines gives 2400 whole lines, with no line lost or
  // merged.
  EXPECT_EQ(count, std::size_t{kProcesses * kThreads * kLines});
  EXPECT_EQ(next.size(), std::size_t{kProcesses * kThreads});
}

}  // namespace

}  // namespace kwoupgrade::test
