// kwohost as a whole program: the fixture modules are registered with kwoadm in a temporary
// registry store, then kwohost runs the scripts in scripts/ as a child process, bounded by a
// time limit, and the tests read its exit status, stdout and stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using HostRun = testsupport::ProgramRun;

// Fixture for every test: the registry and module registration live for the whole suite, while the
// log path and dir_ belong to each test's own fixture object.
class KwohostTest : public ::testing::Test {
 protected:
  // Registration happens once for the suite. The && keeps registered_ false after the first failed
  // kwoadm run, and its short-circuit skips registering the remaining module once one has failed;
  // the failure is reported by each test's SetUp.
  static void SetUpTestSuite() {
    registry_ = new testsupport::PrivateRegistry;
    for (const char* module : {KWO_COMSERVER_PATH, KWO_HOSTPROBE_PATH})
      registered_ = registered_ && testsupport::runKwoadm({"register", module}).exitCode == 0;
  }
  // Clears the pointer after deleting it, so the static is null again once the suite is over.
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }

  // Each test fails at once when suite registration failed; host() hands the log path below to
  // kwohost as KWOTEST_PROBE_LOG.
  void SetUp() override {
    ASSERT_TRUE(registered_) << "kwoadm register failed";
    releaseLog_ = dir_.file("released.log");
  }

  // Runs `kwohost --headless` with `args` (no options when `headless` is false); killed after
  // 60 seconds so a hanging host fails the test instead of stalling it.
  HostRun host(const std::vector<std::string>& args, bool headless = true) {
    std::vector<std::string> argv{KWOHOST_PATH};
    // With headless true, the command is kwohost --headless followed by the script and its
    // arguments in order.
    if (headless) argv.push_back("--headless");
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProgram(argv, {"KWOTEST_PROBE_LOG=" + releaseLog_}, std::chrono::seconds(60));
  }

  // Always headless: NAME is resolved in the scripts folder and ARGS follow it, so the script
  // receives them as its own arguments.
  HostRun run(const std::string& name, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{script(name)};
    all.insert(all.end(), args.begin(), args.end());
    return host(all);
  }
  // Plain concatenation: "arguments.js" becomes KWOHOST_SCRIPTS_DIR/arguments.js, and
  // ArgumentsReachTheScript expects exactly this path back as the script's full name.
  static std::string script(const std::string& name) { return std::string(KWOHOST_SCRIPTS_DIR) + "/" + name; }

  // How many component objects the probe module saw destroyed.
  int released() const {
    const std::string log = readFile(releaseLog_);
    int n = 0;
    // The search resumes one past each hit, so a log with three lines that each contain "released"
    // gives 3.
    for (std::size_t at = log.find("released"); at != std::string::npos; at = log.find("released", at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  std::string releaseLog_;
  // Static inline, so SetUpTestSuite can set these before any fixture object exists.
  static inline testsupport::PrivateRegistry* registry_ = nullptr;
  // Starts true, so the registration loop can only clear it.
  static inline bool registered_ = true;
};

TEST_F(KwohostTest, CallsEveryMethodWithConversionsBothWays) {
  HostRun r = run("methods.js");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared whole, so any change in order, spacing or number formatting fails. The vt lines fix
  // where the integer range ends: 2147483647 and -2147483648 stay 3, while 2147483648 and
  // -2147483649 become 5, and the mirror lines show each of them coming back as the same number.
  const char* expected =
      "Add 5 number\n"
      "Add converted -5 9 0\n"
      "Greet Hello, W\u00e9lt \u4e16\u754c\n"
      "Greet others Hello, 12.5 Hello, 7 Hello, 0\n"
      "Greet empty [Hello, ] [Hello, ]\n"
      "IsSilent true false boolean\n"
      "Say undefined\n"
      "GetModulePath kwo_test_comserver.so\n"
      "kept function 42 true\n"
      "any case 2 Hello, x\n"
      // VT_BSTR 8, VT_I4 3, VT_R8 5, VT_BOOL 11, VT_EMPTY 0, VT_DISPATCH 9
      "vt text 8\n"
      "vt empty text 8\n"
      "vt whole 3\n"
      "vt negative 3\n"
      "vt int32 max 3\n"
      "vt int32 min 3\n"
      "vt above int32 5\n"
      "vt below int32 5\n"
      "vt fraction 5\n"
      "vt huge 5\n"
      "vt NaN 5\n"
      "vt true 11\n"
      "vt false 11\n"
      "vt undefined 0\n"
      "vt null 0\n"
      "vt object 9\n"
      "mirror text string s\n"
      "mirror empty text string \n"
      "mirror whole number 5\n"
      "mirror negative number -5\n"
      "mirror int32 max number 2147483647\n"
      "mirror int32 min number -2147483648\n"
      "mirror above int32 number 2147483648\n"
      "mirror below int32 number -2147483649\n"
      "mirror fraction number 2.5\n"
      "mirror huge number 1e+300\n"
      "mirror NaN number NaN\n"
      "mirror true boolean true\n"
      "mirror false boolean false\n"
      "mirror undefined undefined undefined\n"
      "mirror null undefined undefined\n"
      "mirror object object 3\n"
      "Narrow -7 number\n"
      "Value unset undefined\n"
      "Value text abc\n"
      "Value number 2.25 number\n"
      "String() [object ActiveXObject]\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(KwohostTest, FailuresBecomeCatchableExceptionsWithTheResultText) {
  HostRun r = run("errors.js");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct Case {
    const char* label;
    const char* name;
    const char* messagePart;
  };
  const Case cases[] = {
      {"too few", "Error", "Add: 0x8002000E DISP_E_BADPARAMCOUNT"},
      {"too many", "Error", "Add: 0x8002000E DISP_E_BADPARAMCOUNT"},
      {"type arg 1", "Error", "Add: 0x80020005 DISP_E_TYPEMISMATCH (type mismatch), argument 1"},
      {"type arg 2", "Error", "Add: 0x80020005 DISP_E_TYPEMISMATCH (type mismatch), argument 2"},
      {"overflow", "Error", "Narrow: 0x8002000A DISP_E_OVERFLOW (out of present range), argument 1"},
      {"function arg", "TypeError", "Greet: argument 1 is a function"},
      {"array arg", "TypeError", "Greet: argument 1 is an array"},
      {"unknown method", "Error", "'Nope': the object doesn't support this property or method (0x80020006"},
      {"unknown put", "Error", "0x80020006 DISP_E_UNKNOWNNAME"},
      {"put on method", "Error", "Add: 0x80020003 DISP_E_MEMBERNOTFOUND"},
      {"component failure", "Error", "Fail: disk on fire (0x80004005 E_FAIL"},
      {"unknown progid", "Error", "ActiveXObject: cannot create 'kwotest.Nothing.1'"},
      {"unknown progid create", "Error", "WScript.CreateObject: cannot create 'kwotest.Nothing.1'"},
      {"progid not text", "TypeError", "ProgID string is expected"},
      {"connect non-object", "TypeError", "component object is expected"},
      {"attach without function", "TypeError", "an event name and a function are expected"},
      {"sleep not number", "TypeError", "WScript.Sleep"},
      {"sleep negative", "TypeError", "WScript.Sleep"},
      {"argument index", "RangeError", "subscript out of range"},
  };
  for (const Case& c : cases) {
    // Each script line has the form label|name|message; the name must match exactly, the message
    // only needs to contain messagePart.
    const std::string head = std::string("\n") + c.label + "|" + c.name + "|";
    // A newline is put before the output so the first line is found by the same "\nlabel|" search.
    // For output "a|Error|x\n", the head "\na|Error|" is found at 0 and the substr runs from 1 up
    // to the next newline, giving "a|Error|x"; a last line without a newline still works because
    // substr clamps the length.
    const auto at = ("\n" + r.out).find(head);
    ASSERT_NE(at, std::string::npos) << c.label << "\n" << r.out;
    const std::string line = ("\n" + r.out).substr(at + 1, ("\n" + r.out).find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(c.messagePart), std::string::npos) << line;
  }
  // These two are not labelled lines, so they are looked for anywhere in the output.
  EXPECT_NE(r.out.find("REGDB_E_CLASSNOTREG"), std::string::npos);
  EXPECT_NE(r.out.find("still usable 2\n"), std::string::npos) << r.out;
}

TEST_F(KwohostTest, EventsRaisedInsideACallReachPrefixFunctionsAndAttachedHandlers) {
  HostRun r = run("events_sync.js");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compared whole: the order of the names on the third line is part of what is checked.
  EXPECT_EQ(r.out,
            "attach true true false\n"
            "detach true false\n"
            "first:one first:two second:two attached:two on:two first:three second:three on:three\n"
            "late:later\n");
}

TEST_F(KwohostTest, EventsFromTimersAndWorkersArriveWhileTheScriptSleeps) {
  HostRun r = run("events_async.js");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "timer before sleep 0\n"
            "timer 1,2,3\n"
            "worker before sleep 0\n"
            "worker 1,2,3\n"
            "told before sleep 0\n"
            "told from a worker\n"
            "slept at least 50 ms true\n");
  // Checked after kwohost has exited, so the count also covers objects released at the end of the
  // run.
  EXPECT_EQ(released(), 2);
}

TEST_F(KwohostTest, ObjectsTheScriptDropsAreReleasedWhileItRuns) {
  HostRun r = run("collect.js");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "some released true true\n");
}

TEST_F(KwohostTest, ArgumentsReachTheScript) {
  // The empty third argument and the non-ASCII fourth must arrive unchanged, keeping the count at
  // 4.
  HostRun r = run("arguments.js", {"one", "two words", "", "\u00fc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "count 4 4\n"
            "0 [one] true true\n"
            "1 [two words] true true\n"
            "2 [] true true\n"
            "3 [\u00fc] true true\n"
            "past the end: RangeError\n"
            "name arguments.js\n"
            "full " +
                script("arguments.js") + "\n");
}

TEST_F(KwohostTest, EndOfRunReleasesComponentsAndSetsTheExitStatus) {
  struct Case {
    const char* script;
    std::vector<std::string> args;
    int exitCode;
    const char* out;
    const char* errPart;  // "" = stderr stays empty
    int released;
  };
  // quit.js passes its argument through as the exit status (3 and 0), handler_quit.js ends with 5,
  // and each case with an uncaught error ends with 1.
  const Case cases[] = {
      {"quit.js", {"3"}, 3, "quitting\n", "", 1},
      {"quit.js", {"0"}, 0, "quitting\n", "", 1},
      {"ends.js", {}, 0, "done\ntold at the end\n", "", 1},
      {"uncaught.js", {}, 1, "before\n", "uncaught.js:3: ReferenceError: Can't find variable: missingFunction", 1},
      {"syntax.js", {}, 1, "", "syntax.js:2: SyntaxError", 0},
      {"thrown_value.js", {}, 1, "", "thrown_value.js: uncaught exception: a plain value", 0},
      {"handler_quit.js", {}, 5, "handler bye\n", "", 1},
      {"handler_error.js", {}, 1, "tick 1\n", "handler_error.js:4: TypeError", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // The log is deleted before each case so released() counts only that case's run; without it
    // the counts would add up over the loop.
    std::remove(releaseLog_.c_str());
    HostRun r = run(c.script, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty errPart means stderr must be entirely empty; otherwise it only has to contain that
    // text.
    if (*c.errPart)
      EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_EQ(released(), c.released);
  }
}

TEST_F(KwohostTest, OpensTheDisplayForComponentsUnlessHeadless) {
  HostRun headless = host({script("display.js")}, true);
  ASSERT_EQ(headless.exitCode, 0) << headless.err;
  EXPECT_EQ(headless.out, "display false\n");

  const char* display = std::getenv("DISPLAY");
  // The expected result of the run without --headless follows the environment: only a set,
  // non-empty DISPLAY makes the script report true.
  const bool haveDisplay = display && *display;
  HostRun plain = host({script("display.js")}, false);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, haveDisplay ? "display true\n" : "display false\n");
}

TEST_F(KwohostTest, UsageErrorsExitWithTwo) {
  // No arguments at all, an unknown option, and a path in the temporary folder where no file was
  // written.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-option", script("quit.js")},
      {dir_.file("missing.js")},
  };
  for (const auto& args : cases) {
    // Run without --headless so the arguments are exactly those of the case; each must exit 2 with
    // text on stderr and nothing on stdout.
    HostRun r = host(args, false);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
