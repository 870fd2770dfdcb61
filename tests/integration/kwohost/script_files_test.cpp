// The script files kwohost reads: every encoding a page author's editor writes (UTF-16 with a
// byte order mark, UTF-8 with or without one, code page 936), bytes that are none of these, and
// files that are no scripts at all (a FIFO, a device, a folder, a huge file), which are refused
// at once. kwoadm ver refuses the same special files without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

testsupport::ProgramRun runScript(const std::string& path) {
  return testsupport::runProgram({KWOHOST_PATH, "--headless", path});
}

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(KwohostScriptFiles, EveryEncodingOfAPageAuthorIsRead) {
  testsupport::TempDir dir;
  const std::string script = "// 注释\nWScript.Echo(\"中文 ok\");\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"UTF-8", script, "中文 ok\n"},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + script, "中文 ok\n"},
      {"UTF-16LE", utf16(u"// 注释\nWScript.Echo(\"中文 ok\");\n", false), "中文 ok\n"},
      {"UTF-16BE", utf16(u"// 注释\nWScript.Echo(\"中文 ok\");\n", true), "中文 ok\n"},
      // "中文" in code page 936, which is not valid UTF-8.
      {"code page 936", "WScript.Echo(\"\xD6\xD0\xCE\xC4 ok\");\n", "中文 ok\n"},
      // Bytes valid in no encoding, in a comment and in a string.
      {"invalid bytes", "// \xFF\xC0\x80\n WScript.Echo(\"x\xFFy\".length);\n", "3\n"},
      {"a lone trail byte", "WScript.Echo(\"a\x80\" + 1);\n", "a€1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("page.js");
    testsupport::writeFile(path, c.bytes);
    testsupport::ProgramRun run = runScript(path);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(KwohostScriptFiles, FifosAndFoldersAreRefusedAtOnce) {
  testsupport::TempDir dir;
  std::string fifo = dir.file("pipe.js");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path()}) {
    SCOPED_TRACE(path);
    auto start = std::chrono::steady_clock::now();
    testsupport::ProgramRun host = runScript(path);
    EXPECT_EQ(host.exitCode, 2);
    EXPECT_NE(host.err.find("kwohost: cannot read " + path), std::string::npos) << host.err;
    testsupport::ProgramRun ver = testsupport::runKwoadm({"ver", path});
    EXPECT_EQ(ver.exitCode, 1);
    EXPECT_NE(ver.err.find("not a regular file"), std::string::npos) << ver.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(KwohostScriptFiles, DevicesAndHugeFilesAreRefused) {
  testsupport::TempDir dir;
  std::string huge = dir.file("huge.js");
  testsupport::writeFile(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), (std::int64_t{64} << 20) + 1), 0);  // sparse: no disk used
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{"/dev/zero", "not a regular file"}, Case{huge, "larger than 64 MiB"}}) {
    SCOPED_TRACE(c.path);
    testsupport::ProgramRun host = runScript(c.path);
    EXPECT_EQ(host.exitCode, 2);
    EXPECT_NE(host.err.find(c.reason), std::string::npos) << host.err;
  }
}

}  // namespace
