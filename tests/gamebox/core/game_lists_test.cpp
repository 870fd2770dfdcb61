// The game list files: adding and removing items, the file kept byte for byte outside the
// changed item in every declared encoding, and errors that reach the caller with the old list
// still in place.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gamebox/core/game_lists.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

using plumo::AddListItem;
using plumo::ListError;
using plumo::ListResult;
using plumo::RemoveListItem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Fixture bytes are produced with the same conversion that expected outputs use. Since written
// counts output bytes, the string is built with an explicit length. On failure the test is marked
// failed, the GError is freed, and an empty string is returned.
std::string encode(const std::string& utf8, const char* encoding) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), encoding, "UTF-8", nullptr, &written, &error);
  if (!out) {
    ADD_FAILURE() << "cannot encode fixture in " << encoding << ": " << error->message;
    g_error_free(error);
    return {};
  }
  std::string bytes(out, written);
  g_free(out);
  return bytes;
}

// An unchanged inode number shows the file was not replaced by a new one.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// This returns "ok" on success, otherwise the error's message, for use in assertion output.
std::string failureText(const ListResult& r) { return r ? std::string("ok") : r.error().Message(); }

// --- adding and removing ------------------------------------------------------------------

const char* const kFavourites =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- saved games -->\n"
    "<gamefavorites owner=\"box\">\n"
    "  <item txt=\"Snake\" url=\"http://portal.test/snake.html\" hits=\"3\"/>\n"
    "  <ITEM txt=\"Tetris\" url=\"http://portal.test/tetris.html\"/>\n"
    "  <note>keep me</note>\n"
    "  <Item txt=\"Path Game\" url=\"/home/u/My Games/flash/path game.swf\"/>\n"
    "  <item txt=\"Percent\" url=\"/home/u/a%20b.swf\"/>\n"
    "  <item txt=\"Twin A\" url=\"http://portal.test/twin.html\"/>\n"
    "  <item txt=\"Twin B\" url=\"http://portal.test/twin.html\"/>\n"
    "  <item txt=\"连连看\" url=\"/home/u/My Games/flash/连连看.swf\"/>\n"
    "  <item txt=\"Decoded\" url=\"http://portal.test/连.html\"/>\n"
    "  <item txt=\"Encoded\" url=\"http://portal.test/%E8%BF%9E.html\"/>\n"
    "</gamefavorites>\n";

// Each operation runs on a fresh copy of kFavourites, and expected is the whole file text
// afterwards.
struct ListCase {
  const char* name;
  std::function<ListResult(const std::string& path)> operation;
  std::string expected;  // the whole file afterwards
};

// Only the first occurrence is replaced. A fragment missing from the text is reported as a
// failure, so a mistyped case cannot quietly expect the unchanged base.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The fixture mixes item, ITEM and Item tags, a note element, a comment, two items with one url, a
// literal %20 and Chinese text. Every case therefore checks that only the targeted line changes.
TEST(GameLists, AddAndRemoveCases) {
  const std::string base = kFavourites;
  const std::vector<ListCase> cases = {
      {"a new game goes after the last item, indented like it",
       [](const std::string& p) { return AddListItem(p, {"Lines", "http://portal.test/lines.html"}); },
       replaced(base, "</gamefavorites>", "  <item txt=\"Lines\" url=\"http://portal.test/lines.html\"/>\n</gamefavorites>")},
      {"saving a game again updates its url in place and keeps its other attributes",
       [](const std::string& p) { return AddListItem(p, {"Snake", "http://portal.test/snake2.html"}); },
       replaced(base, "url=\"http://portal.test/snake.html\" hits", "url=\"http://portal.test/snake2.html\" hits")},
      {"an item written in capitals is the same item",
       [](const std::string& p) { return AddListItem(p, {"Tetris", "http://portal.test/t2.html"}); },
       replaced(base, "http://portal.test/tetris.html", "http://portal.test/t2.html")},
      {"a name differing only in case is another game, written as item",
       [](const std::string& p) { return AddListItem(p, {"snake", "http://portal.test/s.html"}); },
       replaced(base, "</gamefavorites>", "  <item txt=\"snake\" url=\"http://portal.test/s.html\"/>\n</gamefavorites>")},
      {"a non-empty override is stored instead of the item's url",
       [](const std::string& p) { return AddListItem(p, {"Lines", "http://portal.test/lines.html"}, "/opt/box/flash/lines.swf"); },
       replaced(base, "</gamefavorites>", "  <item txt=\"Lines\" url=\"/opt/box/flash/lines.swf\"/>\n</gamefavorites>")},
      {"an empty url leaves the stored one",
       [](const std::string& p) { return AddListItem(p, {"Snake", ""}); }, base},
      {"quotes, < and & in a name are escaped and stay one attribute",
       [](const std::string& p) { return AddListItem(p, {"A \"<b>\" & 'c'", "http://portal.test/q.html?a=1&b=2"}); },
       replaced(base, "</gamefavorites>",
                "  <item txt=\"A &quot;&lt;b&gt;&quot; &amp; 'c'\" url=\"http://portal.test/q.html?a=1&amp;b=2\"/>\n"
                "</gamefavorites>")},
      {"%20 in the removal matches a real space, with its line",
       [](const std::string& p) { return RemoveListItem(p, "/home/u/My%20Games/flash/path%20game.swf"); },
       replaced(base, "  <Item txt=\"Path Game\" url=\"/home/u/My Games/flash/path game.swf\"/>\n", "")},
      {"of two items with one url only the first goes",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/twin.html"); },
       replaced(base, "  <item txt=\"Twin A\" url=\"http://portal.test/twin.html\"/>\n", "")},
      {"removing the first item keeps the indentation of the next",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/snake.html"); },
       replaced(base, "  <item txt=\"Snake\" url=\"http://portal.test/snake.html\" hits=\"3\"/>\n", "")},
      {"an item in capitals is removed too",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/tetris.html"); },
       replaced(base, "  <ITEM txt=\"Tetris\" url=\"http://portal.test/tetris.html\"/>\n", "")},
      {"a local path with Chinese characters comes percent-encoded and is still found",
       [](const std::string& p) {
         // The %XX escapes are decoded as UTF-8 before comparing, so this matches the stored path
         // with its space and Chinese name.
         return RemoveListItem(p, "/home/u/My%20Games/flash/%E8%BF%9E%E8%BF%9E%E7%9C%8B.swf");
       },
       replaced(base, "  <item txt=\"连连看\" url=\"/home/u/My Games/flash/连连看.swf\"/>\n", "")},
      {"an address stored percent-encoded is matched as it came, before any decoding",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/%E8%BF%9E.html"); },
       replaced(base, "  <item txt=\"Encoded\" url=\"http://portal.test/%E8%BF%9E.html\"/>\n", "")},
      {"escapes that decode to invalid UTF-8 match nothing",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/%E8%BF.html"); }, base},
      {"a url is compared with its letter case",
       [](const std::string& p) { return RemoveListItem(p, "http://portal.test/SNAKE.html"); }, base},
  };
  // The file is rewritten from the base before each case, so cases do not depend on each other.
  TempDir dir;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("gamefavorites.xml");
    writeFile(path, base);
    ListResult r = c.operation(path);
    EXPECT_TRUE(r) << failureText(r);
    EXPECT_EQ(readFile(path), c.expected);
  }
}

TEST(GameLists, NameWithMarkupCharactersIsFoundAgainAndRemovedByItsUrl) {
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  writeFile(path, kFavourites);
  // The name holds &, both quote kinds, <, a tab and a newline, so escaping and reading back must
  // give the same string for the second add to find the item.
  const std::string name = "Tom & \"Jerry\" <2> 'x'\tline\nbreak";
  const std::string url = "http://portal.test/g.html?n=\"<&>\"";
  ASSERT_TRUE(AddListItem(path, {name, url}));
  ASSERT_TRUE(AddListItem(path, {name, url + "&v=2"}));  // the same game: updated, not added again
  std::string text = readFile(path);
  // find equal to rfind means the text occurs exactly once. The second add updated the item rather
  // than appending another.
  EXPECT_EQ(text.find("v=2"), text.rfind("v=2"));
  EXPECT_EQ(text.find("Tom &amp;"), text.rfind("Tom &amp;"));
  ASSERT_TRUE(RemoveListItem(path, url + "&v=2"));
  // Removing by the updated url deletes the item and its line, giving back the original bytes.
  EXPECT_EQ(readFile(path), kFavourites);
}

TEST(GameLists, RemovalThatMatchesNothingDoesNotRewriteTheFile) {
  TempDir dir;
  const std::string path = dir.file("gamelocal.xml");
  writeFile(path, kFavourites);
  const ino_t before = inodeOf(path);
  // "%20" stands for a space, so the item stored with the literal characters %20 is not hit.
  for (const char* url : {"/home/u/a%20b.swf", "http://portal.test/none.html", ""}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(RemoveListItem(path, url));
    EXPECT_EQ(readFile(path), kFavourites);
    // The same inode and content show a removal that matched nothing did not rewrite the file.
    EXPECT_EQ(inodeOf(path), before);
  }
}

// An empty list gets a two-space indent. A self-closing root is opened into start and end tags
// with the item inline. A one-line list appends with no whitespace, and a tab-indented list reuses
// the tab. Removing restores each original exactly, including <gamelocal/>.
TEST(GameLists, NewItemsInAnEmptyListAndInAOneLineList) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamelocal>\n</gamelocal>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamelocal>\n  <item txt=\"A\" url=\"u\"/>\n</gamelocal>\n"},
      {"<gamelocal/>", "<gamelocal><item txt=\"A\" url=\"u\"/></gamelocal>"},
      {"<r><item txt=\"B\" url=\"v\"/></r>\n", "<r><item txt=\"B\" url=\"v\"/><item txt=\"A\" url=\"u\"/></r>\n"},
      {"<r>\n\t<item txt=\"B\" url=\"v\"/>\n</r>\n", "<r>\n\t<item txt=\"B\" url=\"v\"/>\n\t<item txt=\"A\" url=\"u\"/>\n</r>\n"},
  };
  TempDir dir;
  const std::string path = dir.file("gamelocal.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    writeFile(path, c.before);
    ASSERT_TRUE(AddListItem(path, {"A", "u"}));
    EXPECT_EQ(readFile(path), c.after);
    ASSERT_TRUE(RemoveListItem(path, "u"));
    EXPECT_EQ(readFile(path), c.before);
  }
}

// --- encodings ----------------------------------------------------------------------------

struct EncodingCase {
  const char* name;
  const char* encoding;     // of the bytes on disk
  std::string declaration;  // the first line, or "" for none
  // Raw bytes prepended after encoding, never converted.
  std::string bom;
  // This is used after every line, including the declaration and the last line.
  std::string lineEnd;
};

// This builds the list in UTF-8 with the case's declaration and line ends. When asked, it places
// the new item after the last existing item with the same tab indent, and callers encode the
// result.
std::string listText(const EncodingCase& c, bool withNewItem, const std::string& newItem) {
  std::string text;
  if (!c.declaration.empty()) text += c.declaration + c.lineEnd;
  text += "<gamelocal>" + c.lineEnd;
  text += "\t<!-- 本地游戏 -->" + c.lineEnd;
  text += "\t<item txt=\"连连看\" url=\"/opt/box/flash/连连看 1.swf\" size=\"大\"/>" + c.lineEnd;
  text += "\t<item txt=\"俄罗斯方块\" url=\"/opt/box/flash/fk.swf\"/>" + c.lineEnd;
  if (withNewItem) text += "\t" + newItem + c.lineEnd;
  text += "</gamelocal>" + c.lineEnd;
  return text;
}

TEST(GameLists, EveryDeclaredEncodingRoundTripsByteForByteOutsideTheNewItem) {
  const std::vector<EncodingCase> cases = {
      {"GB2312", "GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>", "", "\n"},
      {"gb2312 in lower case, CR LF", "GB2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>", "", "\r\n"},
      {"GBK", "GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>", "", "\n"},
      {"GB18030", "GB18030", "<?xml version=\"1.0\" encoding=\"GB18030\"?>", "", "\n"},
      {"UTF-8, single quotes, standalone", "UTF-8", "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>", "", "\n"},
      {"UTF-8 with a byte-order mark", "UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "\xEF\xBB\xBF", "\r\n"},
      {"no declaration", "UTF-8", "", "", "\n"},
  };
  const std::string name = "泡泡龙经典版";
  const std::string url = "/opt/box/flash/泡泡龙 2.swf";
  const std::string newItem = "<item txt=\"" + name + "\" url=\"" + url + "\"/>";
  TempDir dir;
  const std::string path = dir.file("gamelocal.xml");
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The BOM is added after encode() so it stays as raw bytes in front of the converted text.
    const std::string original = c.bom + encode(listText(c, false, newItem), c.encoding);
    writeFile(path, original);

    // The override path is stored, not the page url, which is why newItem holds the path.
    ListResult r = AddListItem(path, {name, "http://portal.test/ppl.html"}, url);
    ASSERT_TRUE(r) << failureText(r);
    EXPECT_EQ(readFile(path), c.bom + encode(listText(c, true, newItem), c.encoding));

    // Each "%20" decodes to the space in "泡泡龙 2.swf". Removing the item restores the exact
    // original bytes.
    r = RemoveListItem(path, "/opt/box/flash/泡泡龙%202.swf");
    ASSERT_TRUE(r) << failureText(r);
    EXPECT_EQ(readFile(path), original);

    // An existing Chinese name is found under the file's encoding and keeps its place.
    r = AddListItem(path, {"连连看", "http://x"}, "/opt/box/flash/llk.swf");
    ASSERT_TRUE(r) << failureText(r);
    std::string expected = listText(c, false, newItem);
    // Only the url of the existing item changes, while its size attribute, position and line end
    // stay.
    expected.replace(expected.find("/opt/box/flash/连连看 1.swf"), std::string("/opt/box/flash/连连看 1.swf").size(),
                     "/opt/box/flash/llk.swf");
    EXPECT_EQ(readFile(path), c.bom + encode(expected, c.encoding));
  }
}

// The file declares GB2312 but holds GBK bytes. The existing name must be decoded and matched, and
// the new GBK-only name must be written as GBK bytes rather than as a reference.
TEST(GameLists, GbkOnlyCharactersInAFileDeclaredGb2312) {
  // 镕 and 堃 are in GBK but not in GB2312; tools that claim GB2312 often write GBK.
  const std::string before = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n"
                             "  <item txt=\"朱镕的游戏\" url=\"http://portal.test/a.html\"/>\n</gamefavorites>\n";
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  writeFile(path, encode(before, "GBK"));

  ListResult r = AddListItem(path, {"朱镕的游戏", "http://portal.test/b.html"});
  ASSERT_TRUE(r) << failureText(r);
  r = AddListItem(path, {"王堃", "http://portal.test/c.html"});
  ASSERT_TRUE(r) << failureText(r);
  const std::string after = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n"
                            "  <item txt=\"朱镕的游戏\" url=\"http://portal.test/b.html\"/>\n"
                            "  <item txt=\"王堃\" url=\"http://portal.test/c.html\"/>\n</gamefavorites>\n";
  // Both saves are compared against GBK output, so the whole file, declaration included, stays in
  // the bytes the tool wrote.
  EXPECT_EQ(readFile(path), encode(after, "GBK"));
}

// The emoji is written as the decimal reference &#128512; (0x1F600 = 128512), while the rest is
// encoded normally. Because the starting file is plain ASCII, it is the same bytes in GBK.
TEST(GameLists, CharacterTheDeclaredEncodingCannotHoldIsWrittenAsAReference) {
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  const std::string before = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n</gamefavorites>\n";
  writeFile(path, before);
  const std::string name = "笑脸😀游戏";  // U+1F600 is not in GBK
  ASSERT_TRUE(AddListItem(path, {name, "http://portal.test/s.html"}));
  EXPECT_EQ(readFile(path), encode("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n"
                                   "  <item txt=\"笑脸&#128512;游戏\" url=\"http://portal.test/s.html\"/>\n"
                                   "</gamefavorites>\n",
                                   "GBK"));
  // It reads back as the same name: a second save updates the item.
  ASSERT_TRUE(AddListItem(path, {name, "http://portal.test/t.html"}));
  // Reading the reference back gives the same name, so the second add updated the item. Removing
  // it restores the original file.
  ASSERT_TRUE(RemoveListItem(path, "http://portal.test/t.html"));
  EXPECT_EQ(readFile(path), before);
}

// --- missing, broken and unwritable files -----------------------------------------------

TEST(GameLists, MissingFileIsLeftMissingWithoutAnError) {
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  EXPECT_TRUE(AddListItem(path, {"Snake", "http://portal.test/snake.html"}));
  EXPECT_TRUE(RemoveListItem(path, "http://portal.test/snake.html"));
  EXPECT_FALSE(testsupport::fileExists(path));
  // Neither call creates the file, and is_empty shows no temporary file was left either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// For each malformed file, both add and remove fail with Malformed, and the file stays unchanged.
// A directory in place of the file gives Unreadable instead.
TEST(GameLists, ErrorsReachTheCallerAndLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string content;
    ListError::Kind kind;
    const char* detailPart;
  } cases[] = {
      {"cut off", "<?xml version=\"1.0\"?>\n<gamefavorites>\n  <item txt=\"a\" url=\"b\"/>\n",
       ListError::Kind::Malformed, "line"},
      {"two roots", "<a/><b/>", ListError::Kind::Malformed, ""},
      {"empty", "", ListError::Kind::Malformed, ""},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?>\n<r/>\n", ListError::Kind::Malformed, ""},
      {"bytes that are not UTF-8", "<r><item txt=\"\xC3\x28\" url=\"u\"/></r>", ListError::Kind::Malformed, ""},
  };
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.content);
    ListResult add = AddListItem(path, {"Snake", "http://portal.test/snake.html"});
    ASSERT_FALSE(add);
    EXPECT_EQ(add.error().kind, c.kind);
    EXPECT_EQ(add.error().path, path);
    // find("") returns 0, so this check only bites for "cut off", whose detail must mention a
    // line.
    EXPECT_NE(add.error().detail.find(c.detailPart), std::string::npos) << add.error().detail;
    ListResult remove = RemoveListItem(path, "b");
    ASSERT_FALSE(remove);
    EXPECT_EQ(remove.error().kind, c.kind);
    EXPECT_EQ(readFile(path), c.content);
  }

  std::filesystem::create_directory(dir.file("folder.xml"));
  ListResult r = AddListItem(dir.file("folder.xml"), {"a", "b"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ListError::Kind::Unreadable);
}

TEST(GameLists, ValuesXmlCannotHoldAreRefusedBeforeTheFileIsTouched) {
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  writeFile(path, kFavourites);
  // Each value holds a character XML 1.0 forbids or bytes that are not valid UTF-8.
  for (const std::string& bad : {std::string("bell\x07"), std::string("nul\0x", 5), std::string("\xFF\xFE"),
                                 std::string("\xED\xA0\x80")}) {
    for (bool asName : {true, false}) {
      // Each bad value is tried both as the name and as the override url. Either way it must be
      // refused with BadValue before anything is written.
      ListResult r = asName ? AddListItem(path, {bad, "u"}) : AddListItem(path, {"n", "u"}, bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ListError::Kind::BadValue);
      EXPECT_EQ(readFile(path), kFavourites);
    }
  }
}

// Runs OPERATION in a child whose files may not grow past LIMIT bytes, as on a full disk, and
// returns the error kind it saw (-1 for success, -2 when the child died).
int inChildWithFileLimit(rlim_t limit, const std::function<ListResult()>& operation) {
  // Forking confines the file-size limit and the ignored signal to the child, so the test process
  // keeps writing normally.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are equal, so the operation cannot raise its own limit.
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    // The child exits 100 on success and otherwise with the error kind's integer value. The parent
    // can then tell success from any kind whose value is not 100.
    ListResult r = operation();
    ::_exit(r ? 100 : static_cast<int>(r.error().kind));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -2.
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

TEST(GameLists, FailedSaveKeepsTheOldListWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("gamefavorites.xml");
  std::string big = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n";
  // Two hundred items make a file large enough that half its size cuts a full rewrite part way.
  for (int i = 0; i < 200; ++i)
    big += "  <item txt=\"game " + std::to_string(i) + "\" url=\"http://portal.test/" + std::to_string(i) + ".html\"/>\n";
  big += "</gamefavorites>\n";
  writeFile(path, big);

  // The new list is larger than what may be written: the write fails part way.
  int kind = inChildWithFileLimit(big.size() / 2, [&] { return AddListItem(path, {"new game", "http://portal.test/n.html"}); });
  EXPECT_EQ(kind, static_cast<int>(ListError::Kind::WriteFailed));
  EXPECT_EQ(readFile(path), big);
  kind = inChildWithFileLimit(big.size() / 2, [&] { return RemoveListItem(path, "http://portal.test/7.html"); });
  EXPECT_EQ(kind, static_cast<int>(ListError::Kind::WriteFailed));
  EXPECT_EQ(readFile(path), big);

  // Only the list itself remains, so the failed saves left no temporary file beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"gamefavorites.xml"});

  // With room to write, the same change goes through.
  EXPECT_EQ(inChildWithFileLimit(RLIM_INFINITY, [&] { return RemoveListItem(path, "http://portal.test/7.html"); }), -1);
  EXPECT_EQ(readFile(path).find("http://portal.test/7.html"), std::string::npos);
}

TEST(GameLists, SaveThroughASymbolicLinkKeepsTheLinkAndTheFileMode) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("shipped"));
  const std::string target = dir.file("shipped/gamelocal.xml");
  writeFile(target, "<gamelocal>\n</gamelocal>\n");
  ::chmod(target.c_str(), 0640);
  const std::string link = dir.file("gamelocal.xml");
  std::filesystem::create_symlink(target, link);

  // The save goes through the link to the target.
  ASSERT_TRUE(AddListItem(link, {"A", "u"}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "<gamelocal>\n  <item txt=\"A\" url=\"u\"/>\n</gamelocal>\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Masking with 07777 compares only the permission bits, not the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace plumo::test
