// The program's URL cache: server file names, exact lookups, the size bound, and a cache that
// survives restarts, crashes and a damaged index without serving a wrong or partial file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamebox/core/url_cache.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using plumo::ServerFileName;
using plumo::UrlCache;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Ends in a slash, so tests append a bare file name.
const std::string kSwf = "http://portal.test/flash_swf/";

// The name comes from the last path segment, without query or fragment, and is percent-decoded.
// Slashes, backslashes, invalid bytes and control characters become '_', and empty or dot-only
// names fall back to the URL name or "download". Content-Disposition's filename* wins over
// filename, with directory parts dropped. Long names are cut to 200 bytes, keeping the extension.
TEST(UrlCacheNames, ServerFileName) {
  std::string han;
  // 40 three-byte characters, 120 bytes.
  for (int i = 0; i < 40; ++i) han += "游";
  struct Case {
    std::string url;
    const char* disposition;
    std::string expected;
  } cases[] = {
      {"http://portal.test/flash_swf/game.swf", "", "game.swf"},
      {"http://portal.test/flash_swf/game.swf?v=2&x=/y.swf#top", "", "game.swf"},
      {"http://portal.test/f/%E8%BF%9E%E8%BF%9E%E7%9C%8B%201.swf", "", "连连看 1.swf"},
      {"http://portal.test/f/a%2Fb%5Cc.swf", "", "a_b_c.swf"},
      {"http://portal.test/f/a%FFb%0A.swf", "", "a_b_.swf"},
      {"http://portal.test/", "", "download"},
      {"http://portal.test", "", "download"},
      {"http://portal.test/f/%2E%2E", "", "download"},
      {"http://portal.test/f/..", "", "download"},
      {"http://portal.test/f/name.swf.", "", "name.swf"},
      {"http://portal.test/get?id=7", "attachment; filename=\"real name.swf\"", "real name.swf"},
      {"http://portal.test/get", "attachment; filename=plain.swf; size=10", "plain.swf"},
      {"http://portal.test/get", "attachment; filename*=UTF-8''%E6%B8%B8%E6%88%8F.swf; filename=\"x.swf\"", "游戏.swf"},
      {"http://portal.test/get", "attachment; FILENAME=\"a\\\"b.swf\"", "a\"b.swf"},
      {"http://portal.test/get", "attachment; filename=\"..\\\\..\\\\evil.swf\"", "evil.swf"},
      {"http://portal.test/get", "attachment; filename=\"/etc/passwd\"", "passwd"},
      {"http://portal.test/get.swf", "attachment; filename=\"..\"", "get.swf"},
      {"http://portal.test/from-url.swf", "inline", "from-url.swf"},
      {"http://portal.test/f/" + std::string(300, 'a') + ".swf", "", std::string(196, 'a') + ".swf"},
      // Cut on a character boundary: 101 + 31 * 3 bytes of name, then the extension.
      {"http://portal.test/f/" + std::string(101, 'x') + han + ".swf", "", std::string(101, 'x') + han.substr(0, 93) + ".swf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string name = ServerFileName(c.url, c.disposition);
    EXPECT_EQ(name, c.expected);
    // Every case fits in 200 bytes.
    EXPECT_LE(name.size(), 200u);
  }
}

// What WebKit hands back for a finished response is believed only when it can be the whole of
// it: the stand-in it gives for data it did not keep must never reach the cache.
TEST(UrlCacheNames, OnlyWholeKeptResponsesAreBelieved) {
  // declared is the server's length (-1 when none), length is what was handed back, and whole is
  // whether it is believed. With a declared length only an exact match counts. Without one, only
  // script, CSS and HTML types count, matched regardless of case and parameters.
  const struct {
    std::int64_t declared;
    std::uint64_t length;
    const char* mime;
    bool whole;
  } cases[] = {
      {15, 15, "application/x-shockwave-flash", true},  // the length the server declared
      {15, 1, "application/x-shockwave-flash", false},  // a stand-in for a fetched file
      {15, 1, "text/javascript", false},
      {0, 0, "application/octet-stream", true},         // an empty file, declared so
      {-1, 1, "image/png", false},                      // no length: only kept types count
      {-1, 1, "application/x-shockwave-flash", false},
      {-1, 4096, "text/javascript; charset=utf-8", true},
      {-1, 4096, "Application/JavaScript", true},
      {-1, 4096, "text/css", true},
      {-1, 4096, "text/html", true},
      {-1, 4096, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plumo::IsWholeKeptResponse(c.declared, c.length, c.mime), c.whole)
        << c.declared << " " << c.length << " " << c.mime;
}

TEST(UrlCacheNames, DefaultRootFollowsXdgCacheHome) {
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copies are taken because later setenv calls may invalidate the pointers getenv returned.
  std::optional<std::string> savedXdg = oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
  std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;

  ::setenv("HOME", "/home/player", 1);
  ::setenv("XDG_CACHE_HOME", "/var/cache/player", 1);
  // An absolute XDG_CACHE_HOME is used with "plumo/" appended.
  EXPECT_EQ(plumo::DefaultUrlCacheRoot(), "/var/cache/player/plumo/");
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored, as the standard says
  EXPECT_EQ(plumo::DefaultUrlCacheRoot(), "/home/player/.cache/plumo/");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(plumo::DefaultUrlCacheRoot(), "/home/player/.cache/plumo/");

  // XDG_CACHE_HOME was last unset, so if it was unset before the test it stays that way.
  if (savedXdg) ::setenv("XDG_CACHE_HOME", savedXdg->c_str(), 1);
  if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
  else ::unsetenv("HOME");
}

// Two URLs with the same server name get separate folders, and a lookup returns the path of the
// stored file.
TEST(UrlCache, FindsTheFileOfExactlyTheStoredUrl) {
  TempDir dir;
  UrlCache cache(dir.file("cache"));
  ASSERT_TRUE(cache.Store(kSwf + "game.swf", "game.swf", "FWS first game"));
  ASSERT_TRUE(cache.Store("http://other.test/game.swf", "game.swf", "FWS other game"));
  ASSERT_TRUE(cache.Store(kSwf + "%E8%BF%9E.swf", ServerFileName(kSwf + "%E8%BF%9E.swf"), "CWS"));

  const std::string first = cache.FindCachedFile(kSwf + "game.swf");
  const std::string other = cache.FindCachedFile("http://other.test/game.swf");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(readFile(first), "FWS first game");
  EXPECT_EQ(readFile(other), "FWS other game");
  // Both keep the server's file name, in folders of their own.
  EXPECT_EQ(fs::path(first).filename(), "game.swf");
  EXPECT_EQ(fs::path(other).filename(), "game.swf");
  EXPECT_NE(first, other);
  // Every found file lies under the cache root.
  EXPECT_TRUE(first.starts_with(dir.file("cache/")));
  EXPECT_EQ(fs::path(cache.FindCachedFile(kSwf + "%E8%BF%9E.swf")).filename(), "连.swf");

  // Each near miss differs from a stored URL by case, an empty query or fragment, a trailing
  // slash, a cut extension, one encoded byte or an encoded slash, and each finds nothing, as does
  // the empty URL.
  for (const std::string& nearMiss : {kSwf + "Game.swf", kSwf + "game.swf?", kSwf + "game.swf#", kSwf + "game.swf/",
                                      std::string("http://portal.test/flash_swf/GAME.swf"), kSwf + "game.sw",
                                      kSwf + "%E8%BF%9F.swf", kSwf + "a%2Fgame.swf", std::string()}) {
    EXPECT_EQ(cache.FindCachedFile(nearMiss), "") << nearMiss;
  }
}

// A page names its game file as it likes ('连连看 经典.swf'); WebKit loads it as
// '%E8%BF%9E...%20....swf'. Both name one URL, and so do the other spellings of it.
TEST(UrlCache, ComparesUrlsAsUrls) {
  // The percent-encoded form of the name, with %20 for the space.
  const std::string webkit = kSwf + "%E8%BF%9E%E8%BF%9E%E7%9C%8B%20%E7%BB%8F%E5%85%B8.swf";
  struct Case {
    std::string stored, asked;
  } cases[] = {
      {webkit, kSwf + "连连看 经典.swf"},
      {kSwf + "连连看 经典.swf", webkit},
      {webkit, kSwf + "%e8%bf%9e%e8%bf%9e%e7%9c%8b%20%e7%bb%8f%e5%85%b8.swf"},
      {webkit, kSwf + "连连看%20经典.swf"},
      {kSwf + "a%7Eb.swf", kSwf + "a~b.swf"},
      {"http://portal.test:80/flash_swf/g.swf", "HTTP://portal.test/flash_swf/g.swf"},
      {kSwf + "g.swf?v=1 2", kSwf + "g.swf?v=1%202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " asked as " + c.asked);
    TempDir dir;
    UrlCache cache(dir.file("cache"));
    ASSERT_TRUE(cache.Store(c.stored, ServerFileName(c.stored), "FWS"));
    EXPECT_EQ(readFile(cache.FindCachedFile(c.asked)), "FWS");
    // Storing it again under another spelling replaces the entry.
    ASSERT_TRUE(cache.Store(c.asked, ServerFileName(c.asked), "FWS again"));
    // One entry, because the second spelling replaced the first instead of adding to it.
    EXPECT_EQ(cache.EntryCount(), 1u);
    EXPECT_EQ(readFile(cache.FindCachedFile(c.stored)), "FWS again");
    // And after a restart.
    UrlCache reopened(dir.file("cache"));
    EXPECT_EQ(readFile(reopened.FindCachedFile(c.stored)), "FWS again");
  }
  // The file keeps the decoded name.
  TempDir dir;
  UrlCache cache(dir.file("cache"));
  ASSERT_TRUE(cache.Store(webkit, ServerFileName(webkit), "FWS"));
  // The file carries the decoded name that ServerFileName produced from the encoded URL.
  EXPECT_EQ(fs::path(cache.FindCachedFile(kSwf + "连连看 经典.swf")).filename(), "连连看 经典.swf");
}

TEST(UrlCache, StoringAUrlAgainReplacesItsEntry) {
  TempDir dir;
  UrlCache cache(dir.file("cache"));
  ASSERT_TRUE(cache.Store(kSwf + "a.swf", "a.swf", "old"));
  const std::string oldFile = cache.FindCachedFile(kSwf + "a.swf");
  ASSERT_TRUE(cache.Store(kSwf + "a.swf", "a.swf", "newer"));
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "a.swf")), "newer");
  // The replaced entry's file is deleted, and only the 5 bytes of "newer" are counted.
  EXPECT_FALSE(fileExists(oldFile));
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.TotalBytes(), 5u);
}

// A response fetched into the incoming folder is moved in, not copied; whatever happens the
// fetched file does not stay behind.
TEST(UrlCache, StoreFileMovesAFetchedFileIn) {
  TempDir dir;
  // A 12-byte bound, so the 13-byte fetch below cannot fit.
  UrlCache cache(dir.file("cache"), 12);
  ASSERT_TRUE(cache.Store(kSwf + "kept.swf", "kept.swf", "old"));
  fs::create_directories(cache.IncomingFolder());
  struct Case {
    const char* what;
    std::optional<std::string> fetched;  // nothing: no file at all
    bool stored;
  };
  for (const Case& c : {Case{"whole file", "FWS-bytes", true}, Case{"larger than the cache", std::string(13, 'x'), false},
                        Case{"no file", std::nullopt, false}}) {
    SCOPED_TRACE(c.what);
    const std::string fetched = cache.IncomingFolder() + "fetch.part";
    if (c.fetched) writeFile(fetched, *c.fetched);
    EXPECT_EQ(cache.StoreFile(kSwf + "game.swf", "game.swf", fetched), c.stored);
    // The fetched file is gone in every case: moved in on success, removed on failure, or never
    // written.
    EXPECT_FALSE(fileExists(fetched));
    const std::string found = cache.FindCachedFile(kSwf + "game.swf");
    if (c.stored) {
      EXPECT_EQ(fs::path(found).filename(), "game.swf");
      EXPECT_EQ(readFile(found), *c.fetched);
    } else {
      // The first case stored game.swf, so an empty result here shows that the failed store also
      // dropped that older entry.
      EXPECT_EQ(found, "");  // a failed store leaves no stale entry of the URL either
    }
  }
  // A failing store of another URL leaves kept.swf untouched.
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "kept.swf")), "old");
}

TEST(UrlCache, OldestEntriesGoFirstWhenTheBoundIsPassed) {
  TempDir dir;
  UrlCache cache(dir.file("cache"), 1000);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.Store(kSwf + std::to_string(i), "", std::string(300, 'a')));
  const std::string firstFile = cache.FindCachedFile(kSwf + "0");
  ASSERT_TRUE(cache.Store(kSwf + "0", "", std::string(300, 'b')));  // stored again: now the newest
  // "0", "1" and "2" hold 900 bytes. Re-storing "0" made it the newest, and adding "3" reaches
  // 1200 > 1000, so "1", now the oldest, goes and 900 remain.
  ASSERT_TRUE(cache.Store(kSwf + "3", "", std::string(300, 'c')));  // 1200 bytes: the oldest, "1", goes
  EXPECT_EQ(cache.FindCachedFile(kSwf + "1"), "");
  EXPECT_NE(cache.FindCachedFile(kSwf + "2"), "");
  EXPECT_NE(cache.FindCachedFile(kSwf + "0"), "");
  EXPECT_NE(cache.FindCachedFile(kSwf + "3"), "");
  EXPECT_FALSE(fileExists(firstFile));
  EXPECT_EQ(cache.TotalBytes(), 900u);

  // 900 + 950 = 1850. Dropping "2", "0" and "3" oldest first gives 1550, 1250 and then 950, which
  // fits.
  ASSERT_TRUE(cache.Store(kSwf + "big", "", std::string(950, 'd')));  // everything older goes
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.TotalBytes(), 950u);

  // Larger than the whole cache: not stored, and the stale copy of that URL is gone too.
  EXPECT_FALSE(cache.Store(kSwf + "big", "", std::string(1001, 'e')));
  EXPECT_EQ(cache.FindCachedFile(kSwf + "big"), "");
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_FALSE(cache.Store("", "x", "no url"));

  // A smaller bound at the next start trims what is there, oldest first.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.Store(kSwf + "s" + std::to_string(i), "", std::string(300, 'f')));
  // Opening with a 600-byte bound trims 900 to 600 by dropping s0.
  UrlCache smaller(dir.file("cache"), 600);
  EXPECT_EQ(smaller.FindCachedFile(kSwf + "s0"), "");
  EXPECT_NE(smaller.FindCachedFile(kSwf + "s2"), "");
  EXPECT_EQ(smaller.TotalBytes(), 600u);
}

// Sorted names of the folders under entries. The error_code makes a missing folder give an empty
// list instead of throwing.
std::vector<std::string> entryFolders(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/entries", ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UrlCache, EntriesSurviveARestartInTheirOrder) {
  TempDir dir;
  const std::string root = dir.file("cache");
  {
    UrlCache cache(root, 1000);
    // The space and newline in this URL must survive the index, which is one line per entry.
    ASSERT_TRUE(cache.Store(kSwf + "url with space\nand line", "a.swf", std::string(400, 'a')));
    ASSERT_TRUE(cache.Store(kSwf + "b.swf", "b%20b.swf", std::string(400, 'b')));
  }
  UrlCache cache(root, 1000);
  EXPECT_EQ(cache.EntryCount(), 2u);
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "url with space\nand line")), std::string(400, 'a'));
  // The given name is kept as is and not percent-decoded.
  EXPECT_EQ(fs::path(cache.FindCachedFile(kSwf + "b.swf")).filename(), "b%20b.swf");
  // New entries get new folders, and the oldest from before the restart goes first.
  ASSERT_TRUE(cache.Store(kSwf + "c.swf", "c.swf", std::string(400, 'c')));
  EXPECT_EQ(cache.FindCachedFile(kSwf + "url with space\nand line"), "");
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "b.swf")), std::string(400, 'b'));
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "c.swf")), std::string(400, 'c'));
  EXPECT_EQ(entryFolders(root).size(), 2u);
}

// A hand-written index: a header line, then "+ id size url name" per entry. The first line read
// for a URL is the one used.
TEST(UrlCache, TheFirstOfTwoEntriesForOneUrlWins) {
  TempDir dir;
  const std::string root = dir.file("cache");
  fs::create_directories(root + "/entries/0000000000000001");
  fs::create_directories(root + "/entries/0000000000000002");
  writeFile(root + "/entries/0000000000000001/first.swf", "one");
  writeFile(root + "/entries/0000000000000002/second.swf", "two");
  writeFile(root + "/index",
            "plumo url cache 1\n"
            "+ 0000000000000001 3 http://portal.test/flash_swf/g.swf first.swf\n"
            "+ 0000000000000002 3 http://portal.test/flash_swf/g.swf second.swf\n");
  UrlCache cache(root);
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "g.swf")), "one");
}

// A change made to a closed cache's files, and which of a, b and c must still be found after
// reopening.
struct Damage {
  const char* name;
  std::function<void(const std::string& root)> apply;
  std::vector<std::string> survivors;  // of "a", "b", "c"
};

TEST(UrlCache, DamagedIndexLosesOnlyWhatItNoLongerNames) {
  auto indexPath = [](const std::string& root) { return root + "/index"; };
  // Only text ending in '\n' counts as a line, so a cut last line is not counted.
  auto lines = [&](const std::string& root) {
    std::vector<std::string> out;
    std::string text = readFile(indexPath(root));
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  };
  const std::vector<Damage> damages = {
      {"junk lines among the entries",
       [&](const std::string& root) {
         std::vector<std::string> l = lines(root);
         // l[0] is the header and l[1..3] are the entries for a, b and c. Inserted between them
         // are raw bytes, a bad id, a bad size and a bare "- ", none of which may cost a valid
         // entry.
         writeFile(indexPath(root), l[0] + "\n" + l[1] + "\n\x01\x02 garbage\n+ zz 1 u n\n+ 00000000000000ff x u n\n" +
                                        l[2] + "\n- \n" + l[3] + "\n");
       },
       {"a", "b", "c"}},
      {"last line cut short by a crash",
       [&](const std::string& root) {
         std::string text = readFile(indexPath(root));
         // Cutting 10 bytes breaks c's line, the last one, so only c is lost.
         writeFile(indexPath(root), text.substr(0, text.size() - 10));
       },
       {"a", "b"}},
      {"an entry's file deleted", [&](const std::string& root) { fs::remove(fs::path(root) / "entries" / "0000000000000002" / "b.swf"); },
       {"a", "c"}},
      {"an entry's file of another size (written only in part)",
       [&](const std::string& root) { writeFile(root + "/entries/0000000000000001/a.swf", "aa"); },
       {"b", "c"}},
      {"a wrong header", [&](const std::string& root) { writeFile(indexPath(root), "not an index\n" + readFile(indexPath(root))); }, {}},
      {"binary junk", [&](const std::string& root) { writeFile(indexPath(root), std::string("\0\xFF\xFE junk", 8)); }, {}},
      {"index gone", [&](const std::string& root) { fs::remove(indexPath(root)); }, {}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string root = dir.file("cache");
    {
      UrlCache cache(root);
      ASSERT_TRUE(cache.Store(kSwf + "a.swf", "a.swf", "aaaa"));
      ASSERT_TRUE(cache.Store(kSwf + "b.swf", "b.swf", "bbbb"));
      ASSERT_TRUE(cache.Store(kSwf + "c.swf", "c.swf", "cccc"));
    }
    d.apply(root);
    // The second open shows that the repair made on the first open is complete and stable.
    for (int open = 0; open < 2; ++open) {  // the repaired cache opens the same way again
      UrlCache cache(root);
      std::vector<std::string> found;
      for (const char* n : {"a", "b", "c"}) {
        std::string file = cache.FindCachedFile(kSwf + n + ".swf");
        if (file.empty()) continue;
        found.push_back(n);
        EXPECT_EQ(readFile(file), std::string(4, n[0]));
      }
      EXPECT_EQ(found, d.survivors);
      // Folders of lost entries are removed along with their files.
      EXPECT_EQ(entryFolders(root).size(), d.survivors.size());  // files no entry names are gone
      EXPECT_EQ(cache.TotalBytes(), 4 * d.survivors.size());
      // The index is rewritten as the header plus one line per surviving entry.
      EXPECT_EQ(lines(root).size(), 1 + d.survivors.size());  // rewritten clean
    }
    UrlCache cache(root);
    // A repaired cache still accepts new entries.
    ASSERT_TRUE(cache.Store(kSwf + "d.swf", "d.swf", "dddd"));
    EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "d.swf")), "dddd");
  }
}

// Index entries whose name or id would lead out of the entries folder are refused. A folder whose
// name is not an entry id is left in place, unlike the id-named leftover removed in the crash test
// below.
TEST(UrlCache, IndexNamesOutsideTheCacheAreNeverFollowedOrTouched) {
  TempDir dir;
  const std::string root = dir.file("cache");
  writeFile(dir.file("precious.swf"), "keep");
  fs::create_directories(root + "/entries/0000000000000001");
  fs::create_directories(root + "/entries/not-ours");
  writeFile(root + "/entries/not-ours/x", "x");
  writeFile(root + "/index",
            "plumo url cache 1\n"
            "+ 0000000000000001 4 http://portal.test/p.swf ../../precious.swf\n"
            "+ 0000000000000001 4 http://portal.test/q.swf ..\n"
            "+ ../../.. 4 http://portal.test/r.swf precious.swf\n");
  UrlCache cache(root);
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(cache.FindCachedFile("http://portal.test/p.swf"), "");
  EXPECT_EQ(readFile(dir.file("precious.swf")), "keep");
  EXPECT_TRUE(fileExists(root + "/entries/not-ours/x"));

  // A name given to Store is one file name inside the cache whatever it holds.
  ASSERT_TRUE(cache.Store("http://portal.test/s.swf", "../../precious.swf", "new"));
  const std::string file = cache.FindCachedFile("http://portal.test/s.swf");
  EXPECT_EQ(fs::path(file).filename(), ".._.._precious.swf");
  EXPECT_EQ(fs::path(file).parent_path().parent_path(), fs::path(root + "/entries"));
  EXPECT_EQ(readFile(dir.file("precious.swf")), "keep");
}

// An id folder with no index line, a temporary index and a partial fetch are all removed when the
// cache opens.
TEST(UrlCache, FilesLeftByACrashBeforeTheirEntryAreDeleted) {
  TempDir dir;
  const std::string root = dir.file("cache");
  {
    UrlCache cache(root);
    ASSERT_TRUE(cache.Store(kSwf + "a.swf", "a.swf", "aaaa"));
  }
  fs::create_directories(root + "/entries/0000000000000009");
  writeFile(root + "/entries/0000000000000009/half.swf", "ha");
  writeFile(root + "/.index.tmp123.0", "half an index");
  fs::create_directories(root + "/incoming");
  writeFile(root + "/incoming/fetch-1.part", "half a fetch");
  UrlCache cache(root);
  EXPECT_FALSE(fileExists(root + "/incoming/fetch-1.part"));
  EXPECT_EQ(entryFolders(root), std::vector<std::string>{"0000000000000001"});
  EXPECT_FALSE(fileExists(root + "/.index.tmp123.0"));
  // Ids keep growing past every folder seen, so no new entry reuses a crashed one's folder.
  ASSERT_TRUE(cache.Store(kSwf + "b.swf", "b.swf", "bbbb"));
  // Folder 9 was seen at opening, so the next id is 0xa even though only entry 1 survived.
  EXPECT_EQ(fs::path(cache.FindCachedFile(kSwf + "b.swf")).parent_path().filename(), "000000000000000a");
}

TEST(UrlCache, IndexStaysSmallWhenTheSameUrlsAreStoredOverAndOver) {
  TempDir dir;
  const std::string root = dir.file("cache");
  {
    UrlCache cache(root);
    // 500 stores cycle over 5 URLs, and i = 495 + k is the last store for key k, which is the
    // value read back below.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(cache.Store(kSwf + std::to_string(i % 5), "", std::to_string(i)));
  }
  std::string index = readFile(root + "/index");
  // At most 1 + 2 * 5 + 64 + 2 = 77 lines instead of one per store, so the index is compacted.
  EXPECT_LE(std::count(index.begin(), index.end(), '\n'), 1 + 2 * 5 + 64 + 2);
  UrlCache cache(root);
  EXPECT_EQ(cache.EntryCount(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + std::to_string(k))), std::to_string(495 + k));
  EXPECT_EQ(entryFolders(root).size(), 5u);
}

// Runs STEP in a child whose files may not grow past LIMIT bytes, as on a full disk; returns
// its result (nullopt when the child died).
std::optional<bool> inChildWithFileLimit(rlim_t limit, const std::function<bool()>& step) {
  // SIGXFSZ is ignored so that writing past the limit fails with an error instead of killing the
  // child. Exit code 1 carries true back to the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::_exit(step() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives nullopt, which fails the comparison in the test.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status) == 1;
}

TEST(UrlCache, AFullDiskStoresNothingAndKeepsWhatWasThere) {
  TempDir dir;
  const std::string root = dir.file("cache");
  {
    UrlCache cache(root);
    ASSERT_TRUE(cache.Store(kSwf + "a.swf", "a.swf", "aaaa"));
  }
  // With a 1000-byte file limit, storing 5000 bytes must report failure rather than crash.
  EXPECT_EQ(inChildWithFileLimit(1000, [&] { return UrlCache(root).Store(kSwf + "big.swf", "big.swf", std::string(5000, 'x')); }),
            std::optional<bool>(false));
  UrlCache cache(root);
  EXPECT_EQ(cache.FindCachedFile(kSwf + "big.swf"), "");
  EXPECT_EQ(readFile(cache.FindCachedFile(kSwf + "a.swf")), "aaaa");
  // No folder remains from the failed store.
  EXPECT_EQ(entryFolders(root).size(), 1u);
}

}  // namespace
}  // namespace plumo::test
