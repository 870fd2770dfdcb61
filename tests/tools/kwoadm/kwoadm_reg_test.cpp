// kwoadm reg, run as the administrator runs it.
#include "tests/platform/registry/registry_fixture.h"
#include "support/child_process.h"

namespace kwoadm::test {

namespace {

using namespace registry_test;

using reg::Access;
using reg::Hive;
using reg::Key;

// Exit status, standard output and standard error of one kwoadm run; rc starts at -1, but kwoadm()
// always sets it from the run.
struct Outcome {
  int rc = -1;
  std::string out, err;
};

// Runs kwoadm with `args` in this process's environment.
Outcome kwoadm(const std::vector<std::string>& args) {
  testsupport::ProgramRun r = testsupport::runKwoadm(args);
  return Outcome{r.exitCode, std::move(r.out), std::move(r.err)};
}

// RegistryTest supplies store(), the path of the file the registry is kept in; the tests below
// overwrite that file or check whether it exists.
class KwoadmReg : public RegistryTest {};

TEST_F(KwoadmReg, AddQueryExportAndDeleteRoundTrip) {
  const std::string key = "HKLM\\Software\\Firmco\\version\\x.ini";
  // Each add must exit 0. Without --type a value is REG_SZ, and 0x10 is read as hex. --value=NAME
  // works as one word, backslash-zero in --data separates REG_MULTI_SZ strings, and an empty name
  // is the default value. TOTALVERSION overwrites TotalVersion, and HKEY_LOCAL_MACHINE with X.INI
  // reaches the same key as HKLM with x.ini.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"reg", "add", key, "--value", "TotalVersion", "--data", "1.2.3"},
           {"reg", "add", key, "--value", "count", "--type", "REG_DWORD", "--data", "0x10"},
           {"reg", "add", key, "--value=list", "--type=REG_MULTI_SZ", "--data=a\\0b c\\0d"},
           {"reg", "add", key, "--value", "", "--type", "REG_DWORD", "--data", "4294967295"},
           {"reg", "add", key, "--value", "TOTALVERSION", "--data", "2.0"},
           {"reg", "add", key + "\\sub"},
           {"reg", "add", "HKEY_LOCAL_MACHINE\\Software\\Firmco\\version\\X.INI\\sub", "--value", "v", "--data", "s"},
           {"reg", "add", "HKCR\\CLSID\\{0A1B}\\InprocServer32", "--value", "ThreadingModel", "--data", "Apartment"},
       }) {
    Outcome r = kwoadm(args);
    EXPECT_EQ(0, r.rc) << r.err;
  }

  Outcome q = kwoadm({"reg", "query", key});
  EXPECT_EQ(0, q.rc) << q.err;
  // Query lists only the key's own values, not its subkeys, in the order they were first added;
  // the overwritten value keeps its first spelling and place but takes the new data.
  EXPECT_EQ("TotalVersion\tREG_SZ\t2.0\n"
            "count\tREG_DWORD\t16\n"
            "list\tREG_MULTI_SZ\ta\\0b c\\0d\n"
            "(default)\tREG_DWORD\t4294967295\n",
            q.out);
  // Key path and value name match without regard to case, and --value prints the data alone.
  q = kwoadm({"reg", "query", "hklm\\software\\firmco\\version\\x.ini", "--value", "LIST"});
  EXPECT_EQ(0, q.rc) << q.err;
  EXPECT_EQ("a\\0b c\\0d\n", q.out);

  // What the tool wrote is what the library reads.
  Key k;
  ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Query, k));
  std::vector<std::string> multi;
  // The text a\0b c\0d was stored as three strings, and query turns them back into that text.
  EXPECT_EQ(reg::kSuccess, k.queryMulti("list", multi));
  EXPECT_EQ((std::vector<std::string>{"a", "b c", "d"}), multi);

  // Export walks the subtree and prefixes each value with its full key path. A key's values come
  // before its subkeys, and Classes, made by the HKCR add, comes before Firmco although it was
  // created later. Names keep their first spelling, so x.ini stays lower-case.
  Outcome e = kwoadm({"reg", "export", "HKLM\\Software"});
  EXPECT_EQ(0, e.rc) << e.err;
  EXPECT_EQ("HKLM\\Software\\Classes\\CLSID\\{0A1B}\\InprocServer32\tThreadingModel\tREG_SZ\tApartment\n"
            "HKLM\\Software\\Firmco\\version\\x.ini\tTotalVersion\tREG_SZ\t2.0\n"
            "HKLM\\Software\\Firmco\\version\\x.ini\tcount\tREG_DWORD\t16\n"
            "HKLM\\Software\\Firmco\\version\\x.ini\tlist\tREG_MULTI_SZ\ta\\0b c\\0d\n"
            "HKLM\\Software\\Firmco\\version\\x.ini\t(default)\tREG_DWORD\t4294967295\n"
            "HKLM\\Software\\Firmco\\version\\x.ini\\sub\tv\tREG_SZ\ts\n",
            e.out);
  // A doubled and a trailing separator are accepted, and each line starts with the key as spelled
  // here (HKCR, clsid).
  e = kwoadm({"reg", "export", "HKCR\\\\clsid\\"});
  EXPECT_EQ("HKCR\\clsid\\{0A1B}\\InprocServer32\tThreadingModel\tREG_SZ\tApartment\n", e.out);

  EXPECT_EQ(0, kwoadm({"reg", "delete", key, "--value", "count"}).rc);
  EXPECT_EQ(0, kwoadm({"reg", "delete", key + "\\sub"}).rc);
  q = kwoadm({"reg", "export", key});
  EXPECT_EQ(0, q.rc);
  EXPECT_EQ(std::string::npos, q.out.find("count"));
  EXPECT_EQ(std::string::npos, q.out.find("sub"));
  EXPECT_NE(std::string::npos, q.out.find("TotalVersion"));
}

TEST_F(KwoadmReg, FailuresExitOneWithAReason) {
  // Firmco with v = x exists, so the value cases below fail on the value and not the key, and the
  // read-only query has data to read.
  EXPECT_EQ(0, kwoadm({"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--data", "x"}).rc);
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"reg", "query", "HKLM\\Software\\Nobody"}, "key not found"},
      {{"reg", "query", "HKLM\\Software\\Firmco", "--value", "w"}, "value 'w' not found"},
      {{"reg", "delete", "HKLM\\Software\\Nobody"}, "key not found"},
      {{"reg", "delete", "HKLM\\Software\\Firmco", "--value", "w"}, "value 'w' not found"},
      {{"reg", "delete", "HKCR"}, "access denied"},
      {{"reg", "export", "HKCR\\Nothing"}, "key not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Outcome r = kwoadm(c.args);
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
  }

  ::setenv("KWO_REGISTRY_READONLY", "1", 1);
  // With KWO_REGISTRY_READONLY set, writes fail as access denied while reads still work.
  Outcome r = kwoadm({"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--data", "y"});
  EXPECT_EQ(1, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("access denied")) << r.err;
  r = kwoadm({"reg", "query", "HKLM\\Software\\Firmco", "--value", "v"});
  EXPECT_EQ(0, r.rc);
  EXPECT_EQ("x\n", r.out);
  ::unsetenv("KWO_REGISTRY_READONLY");

  // The store is replaced by 8192 bytes the tool must report as damaged without rewriting them.
  reg::releaseConnections();
  testsupport::writeFile(store(), std::string(8192, 'z'));
  r = kwoadm({"reg", "query", "HKLM\\Software\\Firmco"});
  EXPECT_EQ(1, r.rc);
  EXPECT_NE(std::string::npos, r.err.find("damaged")) << r.err;
  EXPECT_EQ(std::string(8192, 'z'), testsupport::readFile(store()));
}

TEST_F(KwoadmReg, BadUsageExitsTwoAndHelpWorks) {
  // Each of these must exit 2: no subcommand or an unknown one, a missing or extra argument, an
  // option without its value or an unknown option, an HKCU key, REG_BINARY, DWORD data one past 32
  // bits, negative or not numeric, --data without --value, and --value on export.
  const std::vector<std::vector<std::string>> bad = {
      {"reg"},
      {"reg", "list", "HKLM\\Software"},
      {"reg", "query"},
      {"reg", "query", "HKCU\\Software"},
      {"reg", "query", "HKLM\\Software", "extra"},
      {"reg", "query", "HKLM\\Software", "--value"},
      {"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--type", "REG_BINARY"},
      {"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--type", "REG_DWORD", "--data", "0x100000000"},
      {"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--type", "REG_DWORD", "--data", "-1"},
      {"reg", "add", "HKLM\\Software\\Firmco", "--value", "v", "--type", "REG_DWORD", "--data", "12ab"},
      {"reg", "add", "HKLM\\Software\\Firmco", "--data", "x"},
      {"reg", "export", "HKLM", "--value", "v"},
      {"reg", "query", "HKLM", "--bogus"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "reg");
    Outcome r = kwoadm(args);
    EXPECT_EQ(2, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("usage: kwoadm reg")) << r.err;
  }
  EXPECT_FALSE(testsupport::fileExists(store())) << "bad usage must not touch the store";

  // --help is no error: it exits 0 and writes to standard output.
  Outcome help = kwoadm({"reg", "--help"});
  EXPECT_EQ(0, help.rc);
  EXPECT_NE(std::string::npos, help.out.find("kwoadm reg export KEY"));
}

}  // namespace

}  // namespace kwoadm::test
