// A detached program must outlive whatever kills its starter: nobody's child here, a session of
// its own, nothing of the starter's but the environment and, when asked for, its report channel.
#include "platform/process/detached.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/process/processes.h"
#include "support/temp_dir.h"

namespace {

namespace proc = platform::process;

std::string statusField(pid_t pid, const std::string& name) {
  std::istringstream lines(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "";
}

std::string linkOf(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::read_symlink(path, ignored).string();
}

TEST(DetachedProgram, StartsInASessionOfItsOwnAsNobodysChildWithOnlyItsChannel) {
  testsupport::TempDir dir;
  // What the program must not get: a descriptor left open without close-on-exec, an ignored
  // and a blocked signal. What it must: the environment.
  int leaked = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  ::setenv("KWO_DETACHED_PROBE", "kept", 1);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  // It reports its id, then stays as sleep with what it was given.
  proc::DetachedProgram program =
      proc::DetachedProgram::start({"/bin/sh", "-c", "echo \"started $$\" >&3; exec sleep 30"}, true);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGINT, &old, nullptr);
  ::unsetenv("KWO_DETACHED_PROBE");
  ::close(leaked);
  ASSERT_TRUE(program.started()) << strerror(program.error());
  ASSERT_GT(program.pid(), 0);
  const pid_t pid = program.pid();
  std::optional<std::string> report = program.waitForReport({});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, "started " + std::to_string(pid));
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 2000 && !proc::sameFile(proc + "/exe", "/usr/bin/sleep"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(proc::sameFile(proc + "/exe", "/usr/bin/sleep"));

  std::set<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) fds.insert(e.path().filename().string());
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << "standard input, output, error and the channel";
  EXPECT_EQ(linkOf(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(linkOf(proc + "/fd/1"), "/dev/null");
  EXPECT_EQ(linkOf(proc + "/fd/2"), "/dev/null");
  EXPECT_EQ(linkOf(proc + "/fd/3").rfind("socket:", 0), 0u) << linkOf(proc + "/fd/3");
  const std::string environment = testsupport::readFile(proc + "/environ");
  EXPECT_NE(environment.find(std::string("KWO_DETACHED_PROBE=kept") + '\0'), std::string::npos);
  EXPECT_EQ(std::stoull(statusField(pid, "SigIgn"), nullptr, 16) & 0x7FFFFFFFull, 0u) << statusField(pid, "SigIgn");
  EXPECT_EQ(std::stoull(statusField(pid, "SigBlk"), nullptr, 16), 0u) << statusField(pid, "SigBlk");

  // stat: pid (comm) state ppid pgrp session ...
  const std::string stat = testsupport::readFile(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_NE(parent, ::getpid()) << "a child of the starter goes down with it";
  EXPECT_NE(session, ::getsid(0)) << "the starter's session goes down with it";
  EXPECT_NE(group, ::getpgrp());
  EXPECT_NE(session, pid) << "a session leader could take a terminal";
  EXPECT_TRUE(proc::killProcess(pid));
}

TEST(DetachedProgram, WhatCannotBeStartedIsSaidAndNothingRuns) {
  testsupport::TempDir dir;
  const std::string plain = dir.file("not-a-program");
  testsupport::writeFile(plain, "#!/bin/sh\nexit 0\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    int error;
  } cases[] = {
      {{dir.file("missing")}, ENOENT},
      {{plain}, EACCES},
      {{"sh", "-c", "exit 0"}, ENOENT},  // not a whole path: not looked up
      {{}, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv[0]);
    proc::DetachedProgram program = proc::DetachedProgram::start(c.argv, true);
    EXPECT_FALSE(program.started());
    EXPECT_EQ(program.error(), c.error) << strerror(program.error());
    EXPECT_FALSE(program.waitForReport({}).has_value());
  }
}

TEST(DetachedProgram, NoReportWithoutALineOrAChannelAndAStopEndsTheWait) {
  struct Case {
    const char* name;
    std::string script;
    bool withReport;
  } cases[] = {
      {"ends without a line", "printf 'half' >&3; exit 0", true},
      {"no channel to write to", "echo 1 >&3; exit 0", false},
      {"killed before it reports", "kill -9 $$", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proc::DetachedProgram program = proc::DetachedProgram::start({"/bin/sh", "-c", c.script}, c.withReport);
    ASSERT_TRUE(program.started());
    EXPECT_FALSE(program.waitForReport({}).has_value());
  }

  // A program that never reports: the wait ends as soon as its stop is requested.
  proc::DetachedProgram silent = proc::DetachedProgram::start({"/bin/sh", "-c", "exec sleep 30"}, true);
  ASSERT_TRUE(silent.started());
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  EXPECT_FALSE(silent.waitForReport(stop.get_token()).has_value());
  EXPECT_TRUE(proc::killProcess(silent.pid()));
}

// The helper reports after the starter may have died with its program: that must fail
// quietly, never end the reporting process with SIGPIPE.
TEST(DetachedProgram, AReportGoesOnlyToALiveStarterAndNeverKillsTheReporter) {
  const int channel = proc::kStarterReportDescriptor;
  int saved = ::fcntl(channel, F_DUPFD_CLOEXEC, 10);  // whatever the test program has there
  int made[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, made), 0);
  // Away from the channel's number, which socketpair may just have handed out.
  int pair[2] = {::fcntl(made[0], F_DUPFD_CLOEXEC, 20), ::fcntl(made[1], F_DUPFD_CLOEXEC, 20)};
  ::close(made[0]);
  ::close(made[1]);
  ASSERT_EQ(::dup2(pair[1], channel), channel);
  EXPECT_TRUE(proc::reportToStarter("1"));
  char got[8] = {};
  EXPECT_EQ(::read(pair[0], got, sizeof got), 2);
  EXPECT_STREQ(got, "1\n");

  ::close(pair[0]);  // the starter is gone
  EXPECT_FALSE(proc::reportToStarter("1"));
  ::close(pair[1]);
  ::close(channel);  // no channel at all
  EXPECT_FALSE(proc::reportToStarter("1"));
  int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ::dup2(file, channel);  // a file that is no channel
  ::close(file);
  EXPECT_FALSE(proc::reportToStarter("1"));
  ::close(channel);
  if (saved >= 0) {
    ::dup2(saved, channel);
    ::close(saved);
  }
}

}  // namespace
