// Writing values the way WritePrivateProfileString does, leaving the rest of the file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini_fixture.h"
#include "platform/ini/ini.h"

namespace {
using initest::IniFile;
using namespace platform::ini;

// One row: the file before the write, the names and value written, and the exact bytes expected
// after.
struct WriteCase {
  const char* what;
  std::string before;
  std::string section, key, value;
  std::string after;
};

// Only the value text changes: blanks around it, the key's spelling in the file, line-end style
// and comments stay. A new key goes right after the section's last non-blank line, a comment
// included. A new section goes at the end in the file's line-end style, and an empty file gets CR
// LF.
const WriteCase kWriteCases[] = {
    {"value replaced in place, comments and CR LF kept",
     "; top\r\n[Global]\r\nA=1\r\n; note\r\n  B = old  \r\n\r\n[Other]\r\nB=x\r\n", "global", "b", "new",
     "; top\r\n[Global]\r\nA=1\r\n; note\r\n  B = new  \r\n\r\n[Other]\r\nB=x\r\n"},
    {"quoted value replaced whole", "[S]\nk=\"old\"\n", "S", "k", "v", "[S]\nk=v\n"},
    {"empty value replaced", "[S]\nk=\nj=1\n", "S", "k", "v", "[S]\nk=v\nj=1\n"},
    {"value emptied", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
    {"the key's spelling in the file stays", "[GLOBAL]\r\nTotalVersion=1\r\n", "global", "totalversion", "2",
     "[GLOBAL]\r\nTotalVersion=2\r\n"},
    {"first of two equal keys", "[S]\nk=1\nk=2\n", "S", "k", "9", "[S]\nk=9\nk=2\n"},
    {"first of two equal sections", "[S]\nx=1\n[T]\n[S]\ny=2\n", "S", "y", "3", "[S]\nx=1\ny=3\n[T]\n[S]\ny=2\n"},
    {"new key after the section's last non-blank line, LF kept", "[a]\nx=1\n\n\n[b]\ny=2\n", "a", "z", "3",
     "[a]\nx=1\nz=3\n\n\n[b]\ny=2\n"},
    {"a closing comment counts as non-blank", "[a]\nx=1\n; about b\n\n[b]\n", "a", "z", "3",
     "[a]\nx=1\n; about b\nz=3\n\n[b]\n"},
    {"new key under an empty section", "[a]\r\n\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n\r\n[b]\r\n"},
    {"new key in the last section, no final line end", "[a]\nx=1", "a", "z", "3", "[a]\nx=1\nz=3\n"},
    {"new key with lone CR line ends", "[a]\rx=1\r", "a", "z", "3", "[a]\rx=1\rz=3\r"},
    {"new section at the end", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"new section, no final line end", "[a]\r\nx=1", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"new section in an LF file", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
    {"empty file", "", "Global", "k", "v", "[Global]\r\nk=v\r\n"},
    {"blanks around the names given", "[S]\nk=1\n", " S ", " k ", "2", "[S]\nk=2\n"},
    {"names and value in code page 936", "[S]\r\n", "更新", "版本", "连接中断",
     "[S]\r\n[" + initest::kUpdateGbk + "]\r\n" + initest::kVersionGbk + "=" + initest::kLostGbk + "\r\n"},
    {"existing code page 936 key", "[" + initest::kUpdateGbk + "]\r\n" + initest::kVersionGbk + "=1\r\n", "更新",
     "版本", "2", "[" + initest::kUpdateGbk + "]\r\n" + initest::kVersionGbk + "=2\r\n"},
    {"UTF-8 byte-order mark and first-line section", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "x", "2",
     "\xEF\xBB\xBF[a]\r\nx=2\r\n"},
    {"keys above the first section are not the section's", "k=1\n[S]\n", "S", "k", "2", "k=1\n[S]\nk=2\n"},
};

// Each row checks the bytes and then reads the value back, so text written where readString does
// not look still fails.
TEST(IniWrite, ChangesOnlyWhatItMust) {
  for (const WriteCase& c : kWriteCases) {
    IniFile f(c.before);
    // ASSERT stops the test at the first refused write, since the row's later checks would mean
    // nothing.
    ASSERT_TRUE(writeString(f.path, c.section, c.key, c.value)) << c.what;
    EXPECT_EQ(f.bytes(), c.after) << c.what;
    EXPECT_EQ(readString(f.path, c.section, c.key, "DEF"), c.value) << c.what;
  }
}

// create is false, so the file does not exist before the first write; that write creates it with
// CR LF line ends.
TEST(IniWrite, CreatesTheFile) {
  IniFile f("", false);
  ASSERT_TRUE(writeString(f.path, "LastUpdate", "player_update.ini", "1700000000"));
  ASSERT_TRUE(writeString(f.path, "LastUpdate", "base.ini", "1"));
  ASSERT_TRUE(writeString(f.path, "LastLocalUpdate", "player_update.ini", "2"));
  EXPECT_EQ(f.bytes(),
            "[LastUpdate]\r\nplayer_update.ini=1700000000\r\nbase.ini=1\r\n"
            "[LastLocalUpdate]\r\nplayer_update.ini=2\r\n");
  // umask can only be read by setting it, so it is set to 0 and put back at once. The new file
  // must get 0666 minus that mask, as an ordinary creation would.
  struct stat st;
  ASSERT_EQ(stat(f.path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// The value equals the stored one; only the case of the names and the blanks around "=" differ, so
// the file must not be rewritten.
TEST(IniWrite, UnchangedValueLeavesTheFileAlone) {
  IniFile f("[S]\r\nk = 1\r\n");
  struct stat before, after;
  ASSERT_EQ(stat(f.path.c_str(), &before), 0);
  ASSERT_TRUE(writeString(f.path, "s", "K", "1"));
  ASSERT_EQ(stat(f.path.c_str(), &after), 0);
  // Writing a new file and renaming it over this one would give a new inode.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not even replaced by an equal copy
}

// Only the first matching key line in the first matching section goes, CR LF included. K=3 in S
// and k=4 in T stay.
TEST(IniWrite, DeleteKeyRemovesItsLine) {
  IniFile f("[S]\r\na=1\r\nk = 2\r\nK=3\r\n[T]\r\nk=4\r\n");
  ASSERT_TRUE(deleteKey(f.path, "s", "k"));
  EXPECT_EQ(f.bytes(), "[S]\r\na=1\r\nK=3\r\n[T]\r\nk=4\r\n");
  EXPECT_EQ(readString(f.path, "S", "k"), "3");  // the next one of that name is now first
  // A missing key or section is reported as success and changes nothing.
  ASSERT_TRUE(deleteKey(f.path, "S", "missing"));
  ASSERT_TRUE(deleteKey(f.path, "Missing", "k"));
  EXPECT_EQ(f.bytes(), "[S]\r\na=1\r\nK=3\r\n[T]\r\nk=4\r\n");

  // The deleted line has no line end, so the line end of the line before it stays.
  IniFile last("[S]\na=1\nk=2");
  ASSERT_TRUE(deleteKey(last.path, "S", "k"));
  EXPECT_EQ(last.bytes(), "[S]\na=1\n");

  // Deleting from a file that does not exist succeeds and does not create it.
  IniFile none("", false);
  ASSERT_TRUE(deleteKey(none.path, "S", "k"));
  EXPECT_FALSE(testsupport::fileExists(none.path));
}

// Each name or value here would not read back as written. A CR, LF or NUL would start or end a
// line; an empty key, an '=' in a key, a leading ';' or a bracketed key would read as no key or as
// something else. writeString must return false and leave every byte as it was.
TEST(IniWrite, RefusesTextThatWouldNotReadBack) {
  const std::string before = "[S]\r\nk=1\r\n";
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"S", "k", "1\r\nInjected=1"}, {"S", "k", "a\nb"}, {"S", "k", std::string("a\0b", 3)},
      {"S\r\n[T]", "k", "1"},        {"S", "a\nb", "1"}, {"S", "", "1"},
      {"S", "a=b", "1"},             {"S", ";k", "1"},   {"S", "[k]", "1"},
  };
  for (const Case& c : cases) {
    IniFile f(before);
    EXPECT_FALSE(writeString(f.path, c.section, c.key, c.value)) << c.key << " " << c.value;
    EXPECT_EQ(f.bytes(), before);
  }
}

// The UTF-16LE mark, CR LF line ends and UTF-16 units all stay. The new key goes after "; c", the
// last non-blank line of Global, and the new section goes at the end.
TEST(IniWrite, Utf16FileStaysUtf16) {
  std::u16string text = u"[Global]\r\nName=连接中断😀\r\n; c\r\n[Add]\r\na.dll=1\r\n";
  IniFile f(initest::utf16leFile(text));
  ASSERT_TRUE(writeString(f.path, "global", "name", "한 😀"));
  ASSERT_TRUE(writeString(f.path, "Global", "New", "值"));
  ASSERT_TRUE(writeString(f.path, "Extra", "k", "v"));
  EXPECT_EQ(f.bytes(),
            initest::utf16leFile(u"[Global]\r\nName=한 😀\r\n; c\r\nNew=值\r\n[Add]\r\na.dll=1\r\n[Extra]\r\nk=v\r\n"));
  EXPECT_EQ(readString(f.path, "Global", "Name"), "한 😀");
  ASSERT_TRUE(deleteKey(f.path, "Global", "New"));
  EXPECT_EQ(readSectionLines(f.path, "Global"), std::vector<std::string>{"Name=한 😀"});
}

// The 0640 mode set here must survive a write. Writing through a symbolic link changes the file it
// points to and leaves the link a link.
TEST(IniWrite, KeepsPermissionsAndSymbolicLinks) {
  IniFile f("[S]\nk=1\n");
  ASSERT_EQ(chmod(f.path.c_str(), 0640), 0);
  ASSERT_TRUE(writeString(f.path, "S", "k", "2"));
  struct stat st;
  ASSERT_EQ(stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::string link = f.dir.file("link.ini");
  ASSERT_EQ(symlink(f.path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(writeString(link, "S", "k", "3"));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(f.bytes(), "[S]\nk=3\n");
}

// None of these paths can hold a regular file, so writeString returns false instead of creating
// anything. deleteKey on a folder fails too, unlike on a missing file.
TEST(IniWrite, FailsWhereNoFileCanBeWritten) {
  testsupport::TempDir dir;
  EXPECT_FALSE(writeString(dir.file("no/such/folder/a.ini"), "S", "k", "v"));
  EXPECT_FALSE(writeString(dir.path(), "S", "k", "v"));  // a folder
  EXPECT_FALSE(writeString("/dev/null", "S", "k", "v"));  // not a regular file
  testsupport::writeFile(dir.file("file"), "x");
  EXPECT_FALSE(writeString(dir.file("file/a.ini"), "S", "k", "v"));  // a file as folder
  EXPECT_FALSE(deleteKey(dir.path(), "S", "k"));
}

}  // namespace
