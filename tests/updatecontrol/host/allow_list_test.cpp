// The allow-list of descriptor hosts: the host test of one entry (a table with the ways a
// text comparison of the URL could be fooled), the five entries in order, and their
// configuration in KwoUpgrade.conf.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updatecontrol/host/allow_list.h"

namespace kwoupgrade::test {

namespace {

// One row of the table: a URL, one allow-list entry, whether CheckUrlAllowed must accept that
// pair, and the reason printed when it gives the other answer.
struct UrlCase {
  const char* url;
  const char* entry;
  bool allowed;
  const char* why;
};

// An entry that starts with '.' matches only hosts below that domain. A bare entry matches the
// name itself and names below it at a label boundary. A port, user information, a missing '/'
// after the host or a malformed label makes the URL fail even when the host text would match.
const UrlCase kCases[] = {
    // Dotted entries: hosts below the domain only, in any case.
    {"http://update.maker.com/player.ini", ".maker.com", true, "a host below the domain"},
    {"http://a.b.maker.com/player.ini", ".maker.com", true, "deeper below the domain"},
    {"HTTP://UPDATE.Maker.COM/player.ini", ".MAKER.com", true, "case is ignored"},
    {"http://maker.com/player.ini", ".maker.com", false, "the bare domain of a dotted entry"},
    {"http://evilmaker.com/player.ini", ".maker.com", false, "a name merely ending like the domain"},
    {"http://update.maker.com.evil.example/x", ".maker.com", false, "the domain inside a longer name"},
    // Bare entries: the name itself and the names below it, at a label boundary.
    {"http://localhost/update.ini", "localhost", true, "the loopback name"},
    {"http://portal.com/update.ini", "portal.com", true, "the bare portal domain"},
    {"http://www.portal.com/update.ini", "portal.com", true, "a host below the portal domain"},
    {"http://notlocalhost/x", "localhost", false, "a name ending with the entry's characters"},
    {"http://evilportal.com/x", "portal.com", false, "a name ending with the entry's characters"},
    // Query and fragment marks before the first '/': the host ends there.
    {"http://evil.example?.maker.com/x", ".maker.com", false, "'?' ends the host"},
    {"http://evil.example#.maker.com/x", ".maker.com", false, "'#' ends the host"},
    {"http://evil.example?x=/.maker.com/x", ".maker.com", false, "'?' with a '/' later"},
    // User information in front of the host, directly or behind a backslash.
    {"http://update.maker.com@evil.example/x", ".maker.com", false, "user information"},
    {"http://update.maker.com\\@evil.example/x", ".maker.com", false, "user information after '\\'"},
    // Ports, missing path, separators.
    {"http://update.maker.com:80/player.ini", ".maker.com", false, "a port after the host"},
    {"http://localhost:8080/x", "localhost", false, "a port after the loopback name"},
    {"http://update.maker.com", ".maker.com", false, "no '/' after the host"},
    {"http://update.maker.com?x", ".maker.com", false, "a query but no '/' after the host"},
    {"http:\\\\update.maker.com\\files\\player.ini", ".maker.com", true, "backslashes count as '/'"},
    {"http://update.maker.com\\player.ini", ".maker.com", false,
     "a backslash ends the host, but the downloader would look up \"update.maker.com\\player.ini\""},
    {"http://localhost\\x.evil.example/x", "localhost", false,
     "the resolver reads '\\x' as 'x': evil.example's servers would answer"},
    {"http://evil.example\\.maker.com/x", ".maker.com", false, "a backslash before the entry's text"},
    {"update.maker.com/player.ini", ".maker.com", true, "no \"://\": tested from the first character"},
    {"localhost/x", "localhost", true, "no \"://\", bare entry"},
    {"http://evil.example/http://update.maker.com/x", ".maker.com", false, "only the first \"://\" counts"},
    // Malformed host names.
    {"http://update.maker.com./x", ".maker.com", false, "a trailing dot"},
    {"http://.maker.com/x", ".maker.com", false, "an empty label"},
    {"http://a..maker.com/x", ".maker.com", false, "an empty label inside"},
    {"http://a%2e.maker.com/x", ".maker.com", false, "a character no host name holds"},
    {"http:///x", "localhost", false, "no host"},
    {"", "localhost", false, "empty URL"},
    {"http://localhost/x", "", false, "empty entry"},
    {"http://localhost/x", ".", false, "an entry of a dot"},
};

// Each row is tested against its single entry alone, apart from any AllowList, so the default
// entries play no part here.
TEST(AllowListTest, EntryTable) {
  for (const UrlCase& c : kCases)
    EXPECT_EQ(CheckUrlAllowed(c.url, c.entry), c.allowed) << c.url << " vs '" << c.entry << "': " << c.why;
}

// DescriptorUrlHost gives the host in lower case. It gives nothing when a backslash after "//"
// would leave the downloader looking up a name other than the one tested. After a leading "\\\\",
// backslashes act as '/' and the host is found.
TEST(AllowListTest, HostIsTheOneTheDownloaderContacts) {
  EXPECT_EQ(DescriptorUrlHost("http://Update.Maker.com/x").value_or("<none>"), "update.maker.com");
  EXPECT_FALSE(DescriptorUrlHost("http://update.maker.com\\dir\\x.ini").has_value());
  EXPECT_EQ(DescriptorUrlHost("http:\\\\update.maker.com\\dir\\x.ini").value_or("<none>"), "update.maker.com");
  // With a backslash before '@' no host is given at all, so the host before '@' cannot stand in
  // for the one actually contacted.
  EXPECT_FALSE(DescriptorUrlHost("http://update.maker.com\\@evil.example/x").has_value());
}

TEST(AllowListTest, DefaultsAcceptTheirHostsInOrder) {
  AllowList list;
  EXPECT_EQ(list.entries[3], "localhost");
  EXPECT_TRUE(list.allows("http://localhost/update/player_update.ini"));
  EXPECT_TRUE(list.allows("http://update.tovix.example/player_update.ini"));
  EXPECT_TRUE(list.allows("http://dl.firmco.example/a.ini"));
  EXPECT_TRUE(list.allows("http://dl.veltra.example/a.ini"));
  EXPECT_TRUE(list.allows("http://plumo.example/a.ini"));
  EXPECT_TRUE(list.allows("http://www.plumo.example/a.ini"));
  EXPECT_FALSE(list.allows("http://tovix.example/a.ini"));
  EXPECT_FALSE(list.allows("http://127.0.0.1/a.ini"));
  EXPECT_FALSE(list.allows("http://localhost.evil.example/a.ini"));
}

// Keys in [AllowList] fill fixed slots: Maker1 fills slot 0, Loopback slot 3 and portal slot 4. A
// slot with no key, or with an empty value, keeps its default. Values are trimmed and keep their
// case, while matching still ignores case. The [LogServers] section does not touch the list.
TEST(AllowListTest, ConfigurationReplacesSomeEntries) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("KwoUpgrade.conf"),
                         "[LogServers]\r\nPrimary=127.0.0.1\r\n[AllowList]\r\nMaker1=.maker.com\r\nLoopback=\r\n"
                         "portal = Portal.Example.Net \r\n");
  AllowList list = AllowList::load(dir.path());
  EXPECT_EQ(list.entries[0], ".maker.com");
  EXPECT_EQ(list.entries[1], ".firmco.example");  // not configured
  EXPECT_EQ(list.entries[3], "localhost");        // empty value
  EXPECT_EQ(list.entries[4], "Portal.Example.Net");
  EXPECT_TRUE(list.allows("http://cdn.maker.com/a.ini"));
  EXPECT_TRUE(list.allows("http://portal.example.net/a.ini"));
  // Once its slot is configured, the default that was replaced matches nothing.
  EXPECT_FALSE(list.allows("http://update.tovix.example/a.ini"));  // the replaced default

  // A folder that holds no KwoUpgrade.conf gives exactly the default entries.
  AllowList missing = AllowList::load(dir.file("nowhere/"));
  EXPECT_EQ(missing.entries, AllowList().entries);
}

}  // namespace

}  // namespace kwoupgrade::test
