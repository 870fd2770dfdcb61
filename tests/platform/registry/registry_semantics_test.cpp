// What callers rely on from the store: names without regard to case, the three types, the
// capacity rule, value and subkey order, deleting trees, the HKCR view, query-only keys.
#include <climits>

#include "registry_fixture.h"

namespace registry_test {
namespace {

using reg::Access;
using reg::Hive;
using reg::Key;

// Adds no members. The tests below use make, store, dir_ and the hive helpers as inherited from
// RegistryTest.
class RegistrySemantics : public RegistryTest {};

// A small product record and a class registration; every lookup below runs against it.
struct Lookup {
  // The label goes to SCOPED_TRACE, so a failing row is named in the output.
  const char* what;
  Hive hive;
  const char* path;
  const char* name;
  // Counted in characters, including the terminator; SIZE_MAX puts no practical limit on the read.
  std::size_t capacity;
  // This is the status from Key::open when the open fails, and otherwise the status from
  // queryString.
  reg::Status expected;
  const char* text;  // expected text on success
};

// Writes one string-only record under LocalMachine and one under ClassesRoot, then opens each
// row's key with Query access and reads one string from it.
TEST_F(RegistrySemantics, LookupsFindValuesWithoutRegardToCaseAndHonourCapacity) {
  Key version = make("Software\\Firmco\\version\\Player.ini");
  ASSERT_EQ(reg::kSuccess, version.setString("TotalVersion", "1.2.3"));
  ASSERT_EQ(reg::kSuccess, version.setDword("Count", 7));
  ASSERT_EQ(reg::kSuccess, version.setString("\xC3\x9Cnicode", "u"));        // "Ünicode"
  ASSERT_EQ(reg::kSuccess, version.setString("\xE7\x89\x88", "\xE7\x89\x88\xE6\x9C\xAC"));  // 2 characters
  Key server = make(Hive::ClassesRoot, "CLSID\\{0A1B}\\InprocServer32");
  // An empty value name is stored like any other name. The HKCR rows below read it back.
  ASSERT_EQ(reg::kSuccess, server.setString("", "/opt/kwo/KwoUpgrade.ocx"));

  // Capacity rows: "1.2.3" has 5 characters, so 6 fits the text and its terminator, while 5 gives
  // kMoreData and empty text. The 3-character row holds 2 characters plus a terminator, even
  // though they take 6 bytes.
  const Lookup cases[] = {
      {"exact names", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini", "TotalVersion", SIZE_MAX,
       reg::kSuccess, "1.2.3"},
      {"other case", Hive::LocalMachine, "SOFTWARE\\firmco\\VERSION\\player.INI", "totalVERSION", SIZE_MAX,
       reg::kSuccess, "1.2.3"},
      {"extra backslashes", Hive::LocalMachine, "\\Software\\\\Firmco\\version\\Player.ini\\", "TotalVersion",
       SIZE_MAX, reg::kSuccess, "1.2.3"},
      {"non-ASCII name in other case", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini",
       "\xC3\xBCNICODE", SIZE_MAX, reg::kSuccess, "u"},
      {"HKCR is HKLM\\Software\\Classes", Hive::LocalMachine, "software\\classes\\clsid\\{0a1b}\\InprocServer32",
       "", SIZE_MAX, reg::kSuccess, "/opt/kwo/KwoUpgrade.ocx"},
      {"HKCR view", Hive::ClassesRoot, "Clsid\\{0A1B}\\inprocserver32", "", SIZE_MAX, reg::kSuccess,
       "/opt/kwo/KwoUpgrade.ocx"},
      {"capacity one more than the text", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini",
       "TotalVersion", 6, reg::kSuccess, "1.2.3"},
      {"capacity without room for the terminator", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini",
       "TotalVersion", 5, reg::kMoreData, ""},
      {"capacity counts characters, not bytes", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini",
       "\xE7\x89\x88", 3, reg::kSuccess, "\xE7\x89\x88\xE6\x9C\xAC"},
      {"a DWORD read as text", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini", "Count", SIZE_MAX,
       reg::kInvalidParameter, ""},
      {"missing value", Hive::LocalMachine, "Software\\Firmco\\version\\Player.ini", "Missing", SIZE_MAX,
       reg::kFileNotFound, ""},
      {"missing key", Hive::LocalMachine, "Software\\Firmco\\version\\Other.ini", "TotalVersion", SIZE_MAX,
       reg::kFileNotFound, ""},
      {"HKCR does not see HKLM above Classes", Hive::ClassesRoot, "Software\\Firmco\\version\\Player.ini",
       "TotalVersion", SIZE_MAX, reg::kFileNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Key k;
    // If the open fails, the query is skipped and text stays empty. That matches the "" expected
    // for the missing-key rows.
    reg::Status s = Key::open(c.hive, c.path, Access::Query, k);
    std::string text;
    if (s == reg::kSuccess) {
      text = "junk";  // a failed query must empty it
      s = k.queryString(c.name, text, c.capacity);
    }
    EXPECT_EQ(c.expected, s);
    // Every failure row expects empty text, whether the open failed or the query overwrote "junk".
    EXPECT_EQ(c.text, text);
  }
}

// Name matching ignores case, but the spelling kept is the one from the first create or set.
TEST_F(RegistrySemantics, NamesKeepTheCaseTheyWereCreatedWith) {
  bool created = false;
  Key first;
  // created reports whether this call made the key or found it.
  ASSERT_EQ(reg::kSuccess, Key::create(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate", Access::Full, first, &created));
  EXPECT_TRUE(created);
  ASSERT_EQ(reg::kSuccess, first.setString("/opt/Game/Player.EXE", "/tmp/a"));

  Key again;
  // A path in different case reaches the same key, so created comes back false.
  ASSERT_EQ(reg::kSuccess, Key::create(Hive::LocalMachine, "SOFTWARE\\FIRMCO\\localupdate", Access::Full, again, &created));
  EXPECT_FALSE(created);
  ASSERT_EQ(reg::kSuccess, again.setString("/OPT/GAME/PLAYER.exe", "/tmp/b"));  // replaces, same name

  Key firmco;
  ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco", Access::Query, firmco));
  std::string sub;
  ASSERT_EQ(reg::kSuccess, firmco.enumSubkey(0, sub));
  // The subkey is listed under its first spelling, not the upper-case spelling used later.
  EXPECT_EQ("LocalUpdate", sub);
  EXPECT_EQ(reg::kNoMoreItems, firmco.enumSubkey(1, sub));

  reg::Value v;
  ASSERT_EQ(reg::kSuccess, first.enumValue(0, v));
  // The value keeps its first name, while its text is the later write, "/tmp/b".
  EXPECT_EQ("/opt/Game/Player.EXE", v.name);
  EXPECT_EQ("/tmp/b", v.text);
  EXPECT_EQ(reg::kNoMoreItems, first.enumValue(1, v));
}

TEST_F(RegistrySemantics, ValuesEnumerateInInsertionOrderAndAReplacedValueKeepsItsPlace) {
  Key k = make("Software\\Firmco\\version\\x.ini");
  // Each value's text is its own name. Order after these writes: c, a, b, "".
  for (const char* name : {"c", "a", "b", ""}) ASSERT_EQ(reg::kSuccess, k.setString(name, name));
  // "A" matches "a", so the value stays in place as a DWORD. Deleting c next gives a, b, "".
  ASSERT_EQ(reg::kSuccess, k.setDword("A", 1));   // replaced: stays second, with a new type
  ASSERT_EQ(reg::kSuccess, k.deleteValue("c"));   // removed
  ASSERT_EQ(reg::kSuccess, k.setString("C", "again"));  // back, at the end
  // Deleting a value that does not exist reports kFileNotFound.
  EXPECT_EQ(reg::kFileNotFound, k.deleteValue("nothing"));

  std::vector<std::string> names;
  reg::Value v;
  uint32_t i = 0;
  // Counts up until the first non-success. The trace leaves a, b, "", C, so i ends at 4.
  for (; k.enumValue(i, v) == reg::kSuccess; ++i) names.push_back(v.name);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "", "C"}), names);
  EXPECT_EQ(reg::kNoMoreItems, k.enumValue(i, v));
  // Index 0 is "a", which now holds the DWORD 1 written under "A".
  ASSERT_EQ(reg::kSuccess, k.enumValue(0, v));
  EXPECT_EQ(reg::Type::DWord, v.type);
  EXPECT_EQ(1u, v.dword);
}

TEST_F(RegistrySemantics, EachTypeReadsBackAsWrittenAndOnlyAsItsType) {
  Key k = make("Software\\Firmco\\RegisterFile\\x.ini");
  const std::vector<std::string> multi = {"first", "\xE4\xB8\xAD\xE6\x96\x87", "", "last"};
  // The largest DWORD round-trips unchanged.
  ASSERT_EQ(reg::kSuccess, k.setDword("max", 0xFFFFFFFFu));
  ASSERT_EQ(reg::kSuccess, k.setMulti("list", multi));
  // An empty list is a valid multi-string value.
  ASSERT_EQ(reg::kSuccess, k.setMulti("none", {}));
  ASSERT_EQ(reg::kSuccess, k.setString("empty", ""));
  // An element with an embedded NUL is refused, and nothing is stored; the kFileNotFound read of
  // "bad" below confirms this.
  EXPECT_EQ(reg::kInvalidParameter, k.setMulti("bad", {std::string("a\0b", 3)}));

  uint32_t d = 0;
  std::vector<std::string> m;
  std::string s = "junk";
  EXPECT_EQ(reg::kSuccess, k.queryDword("MAX", d));
  EXPECT_EQ(0xFFFFFFFFu, d);
  EXPECT_EQ(reg::kSuccess, k.queryMulti("List", m));
  EXPECT_EQ(multi, m);
  EXPECT_EQ(reg::kSuccess, k.queryMulti("none", m));
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(reg::kSuccess, k.queryString("empty", s));
  EXPECT_EQ("", s);
  // Capacity 1 is enough for an empty string, since only the terminator has to fit.
  EXPECT_EQ(reg::kSuccess, k.queryString("empty", s, 1));  // the terminator fits

  // Reading a value as another type fails with kInvalidParameter. Nothing is converted.
  EXPECT_EQ(reg::kInvalidParameter, k.queryDword("list", d));
  EXPECT_EQ(reg::kInvalidParameter, k.queryMulti("max", m));
  EXPECT_EQ(reg::kInvalidParameter, k.queryString("list", s));
  EXPECT_EQ(reg::kFileNotFound, k.queryDword("bad", d));

  reg::Value v;
  // queryValue returns the value tagged with its type, so the caller need not know the type in
  // advance.
  ASSERT_EQ(reg::kSuccess, k.queryValue("list", v));
  EXPECT_EQ(reg::Type::MultiString, v.type);
  EXPECT_EQ(multi, v.multi);
}

TEST_F(RegistrySemantics, SubkeysEnumerateInCreationOrder) {
  // "Mid\\Deeper" makes Mid a direct child of Firmco, so only Mid appears at this level.
  for (const char* name : {"Zeta", "alpha", "Mid\\Deeper", "beta"}) make(std::string("Software\\Firmco\\") + name);
  deleteKeyTree(Hive::LocalMachine, "Software\\Firmco\\alpha");
  // Made again as "Alpha" after the delete, the key goes to the end under its new spelling.
  make("Software\\Firmco\\Alpha");

  Key k;
  ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco", Access::Query, k));
  std::vector<std::string> names;
  std::string name;
  uint32_t i = 0;
  for (; k.enumSubkey(i, name) == reg::kSuccess; ++i) names.push_back(name);
  // The expected list is in creation order, not alphabetical order.
  EXPECT_EQ((std::vector<std::string>{"Zeta", "Mid", "beta", "Alpha"}), names);
  EXPECT_EQ(reg::kNoMoreItems, k.enumSubkey(i, name));
}

TEST_F(RegistrySemantics, DeletingATreeTakesEverythingBelowAndLeavesTheRest) {
  Key product = make("Software\\Firmco\\LocalUpdate\\x.ini");
  ASSERT_EQ(reg::kSuccess, product.setDword("", 1));
  Key deep = make("Software\\Firmco\\LocalUpdate\\x.ini\\a\\b");
  ASSERT_EQ(reg::kSuccess, deep.setString("v", "1"));
  Key sibling = make("Software\\Firmco\\LocalUpdate\\y.ini");
  ASSERT_EQ(reg::kSuccess, sibling.setString("v", "kept"));

  // The path differs from the stored spelling only in case, and still matches.
  ASSERT_EQ(reg::kSuccess, reg::deleteKeyTree(Hive::LocalMachine, "software\\firmco\\localupdate\\X.INI"));
  Key k;
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\x.ini", Access::Query, k));
  // Keys nested below the deleted key are gone too.
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\x.ini\\a\\b", Access::Query, k));
  std::string s;
  EXPECT_EQ(reg::kSuccess, sibling.queryString("v", s));
  EXPECT_EQ("kept", s);
  // A second delete of the same path finds nothing.
  EXPECT_EQ(reg::kFileNotFound, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\x.ini"));

  // Keys still open on the deleted tree say so, also after the same path was made again.
  make("Software\\Firmco\\LocalUpdate\\x.ini\\a\\b");
  uint32_t d = 0;
  reg::Value v;
  // The handle stays bound to the deleted key, not to its path, so the newly made key at the same
  // path is not reached through it.
  EXPECT_EQ(reg::kKeyDeleted, deep.queryString("v", s));
  EXPECT_EQ(reg::kKeyDeleted, deep.setString("v", "2"));
  EXPECT_EQ(reg::kKeyDeleted, product.queryDword("", d));
  EXPECT_EQ(reg::kKeyDeleted, product.enumValue(0, v));
  EXPECT_EQ(reg::kKeyDeleted, product.enumSubkey(0, s));

  // Relative deletion through an open key.
  Key firmco = make("Software\\Firmco");
  // Deleting through an open key takes a relative path, again without regard to case. Open handles
  // inside the deleted tree then report kKeyDeleted.
  EXPECT_EQ(reg::kSuccess, firmco.deleteSubkeyTree("LocalUpdate\\Y.INI"));
  EXPECT_EQ(reg::kKeyDeleted, sibling.queryString("v", s));
  EXPECT_EQ(reg::kFileNotFound, firmco.deleteSubkeyTree("LocalUpdate\\y.ini"));
  // An empty relative path is refused, so a key cannot delete itself this way.
  EXPECT_EQ(reg::kInvalidParameter, firmco.deleteSubkeyTree(""));
}

TEST_F(RegistrySemantics, TheHiveRootsAndTheClassesKeyCannotBeDeleted) {
  Key cls = make(Hive::ClassesRoot, "CLSID\\{0A1B}");
  // The empty path and "\\" both name the LocalMachine root, because extra backslashes are
  // ignored, as the lookup test shows.
  const std::pair<Hive, const char*> roots[] = {{Hive::LocalMachine, ""}, {Hive::LocalMachine, "\\"},
                                                {Hive::LocalMachine, "Software"},
                                                {Hive::LocalMachine, "Software\\Classes"},
                                                {Hive::ClassesRoot, ""}};
  for (auto [hive, path] : roots) {
    SCOPED_TRACE(path);
    EXPECT_EQ(reg::kAccessDenied, reg::deleteKeyTree(hive, path));
  }
  Key root = make("");
  // Deleting relative to the root key is refused in the same way.
  EXPECT_EQ(reg::kAccessDenied, root.deleteSubkeyTree("Software"));
  // The refused deletes removed nothing: the key below Classes is still writable.
  EXPECT_EQ(reg::kSuccess, cls.setString("", "still here"));
  // Keys below Classes can be deleted, but the HKCR root itself still opens afterwards.
  EXPECT_EQ(reg::kSuccess, reg::deleteKeyTree(Hive::ClassesRoot, "CLSID"));
  Key k;
  EXPECT_EQ(reg::kSuccess, Key::open(Hive::ClassesRoot, "", Access::Query, k));
}

TEST_F(RegistrySemantics, AQueryOnlyKeyReadsButNeverWrites) {
  Key full = make("Software\\Firmco\\version\\x.ini");
  ASSERT_EQ(reg::kSuccess, full.setString("TotalVersion", "1.0"));
  make("Software\\Firmco\\version\\x.ini\\sub");

  for (bool viaCreate : {false, true}) {
    SCOPED_TRACE(viaCreate ? "create" : "open");
    Key q;
    // The handle is read-only whether it comes from open or from create on an existing key.
    ASSERT_EQ(reg::kSuccess, viaCreate ? Key::create(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Query, q)
                                       : Key::open(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Query, q));
    EXPECT_EQ(reg::kAccessDenied, q.setString("TotalVersion", "2.0"));
    EXPECT_EQ(reg::kAccessDenied, q.setDword("d", 1));
    EXPECT_EQ(reg::kAccessDenied, q.setMulti("m", {"x"}));
    EXPECT_EQ(reg::kAccessDenied, q.deleteValue("TotalVersion"));
    EXPECT_EQ(reg::kAccessDenied, q.deleteSubkeyTree("sub"));
    std::string s;
    EXPECT_EQ(reg::kSuccess, q.queryString("TotalVersion", s));
    EXPECT_EQ("1.0", s);
    // Enumerating subkeys is a read, so the query-only handle may do it. "sub" exists for it to
    // find.
    EXPECT_EQ(reg::kSuccess, q.enumSubkey(0, s));
  }
}

TEST_F(RegistrySemantics, ClosedKeysAndNamesHoldingNulAreRefused) {
  Key k = make("Software\\Firmco");
  const std::string nul("a\0b", 3);
  Key other;
  // An embedded NUL in a path is refused, and the out-key stays closed.
  EXPECT_EQ(reg::kInvalidParameter, Key::create(Hive::LocalMachine, "Software\\" + nul, Access::Full, other));
  EXPECT_FALSE(other.isOpen());
  EXPECT_EQ(reg::kInvalidParameter, k.setString(nul, "x"));
  EXPECT_EQ(reg::kInvalidParameter, Key::open(Hive::LocalMachine, nul, Access::Query, other));

  // After close, calls return kInvalidHandle. A default-constructed Key behaves the same way.
  k.close();
  std::string s;
  EXPECT_EQ(reg::kInvalidHandle, k.setString("a", "b"));
  EXPECT_EQ(reg::kInvalidHandle, k.queryString("a", s));
  EXPECT_EQ(reg::kInvalidHandle, Key().enumSubkey(0, s));
}

TEST_F(RegistrySemantics, KeyNamesParseWithEitherHiveSpelling) {
  struct Case {
    const char* text;
    bool ok;
    Hive hive;
    const char* path;
  } cases[] = {
      {"HKLM\\Software\\Firmco\\version\\x.ini", true, Hive::LocalMachine, "Software\\Firmco\\version\\x.ini"},
      {"HKEY_LOCAL_MACHINE\\Software", true, Hive::LocalMachine, "Software"},
      {"hkcr\\CLSID", true, Hive::ClassesRoot, "CLSID"},
      {"HKEY_CLASSES_ROOT", true, Hive::ClassesRoot, ""},
      {"HKCU\\Software", false, Hive::LocalMachine, ""},
      {"Software\\Firmco", false, Hive::LocalMachine, ""},
      {"", false, Hive::LocalMachine, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The hive is preset, and the parsed values are checked only for rows that should parse.
    Hive hive = Hive::LocalMachine;
    std::string path;
    // Short and long hive spellings are both accepted, without regard to case. Other hives, paths
    // with no hive and empty text are rejected.
    EXPECT_EQ(c.ok, reg::parseKeyName(c.text, hive, path));
    if (c.ok) {
      EXPECT_EQ(c.hive, hive);
      EXPECT_EQ(c.path, path);
    }
  }
}

// The store file is read from the registry environment variable again on each call.
TEST_F(RegistrySemantics, TheStoreFollowsTheEnvironmentBetweenCalls) {
  make("Software\\Firmco\\first");
  std::string second = dir_.file("other/registry.db");
  ::setenv("KWO_REGISTRY", second.c_str(), 1);
  // storePath returns the variable's current value.
  EXPECT_EQ(second, reg::storePath());
  Key k;
  // The new file does not have the key made in the first store.
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software\\Firmco\\first", Access::Query, k));
  make("Software\\Firmco\\second");
  ::setenv("KWO_REGISTRY", store().c_str(), 1);
  EXPECT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco\\first", Access::Query, k));
  // After switching back, the first store has its own key, but not the key written to the other
  // file.
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software\\Firmco\\second", Access::Query, k));
  ::unsetenv("KWO_REGISTRY");
  // With the variable unset, storePath falls back to a fixed default.
  EXPECT_EQ("/var/lib/kwoupgrade/registry.db", reg::storePath());
}

}  // namespace
}  // namespace registry_test
