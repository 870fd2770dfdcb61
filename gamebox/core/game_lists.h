// The two game lists of the left page (local games, favourites): small XML files shipped beside
// the page, which the program edits and the page displays.
//
//   <?xml version="1.0" encoding="GB2312"?>
//   <gamefavorites>
//     <item txt="game name" url="page address or local Flash file"/>
//   </gamefavorites>
//
// The root's name is not examined; a child element counts as an item when its name, lower-cased,
// is "item" (new items are written as "item"). A file is written back in the encoding it
// declares (GB2312, GBK, GB18030, UTF-8; none declared is UTF-8) with its declaration, byte-order
// mark, line-break style, comments, other nodes, other attributes and layout kept. What the
// parser does not keep is rewritten in its plain form: single-quoted attributes get double
// quotes, "<a></a>" becomes "<a/>", a space before "/>" goes, and a character reference becomes
// the character when the encoding holds it. A character the declared encoding cannot hold is
// written as a character reference, so it reads back the same.
//
// Every save is atomic: a crash or a full disk leaves the old list whole.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace plumo {

struct ListError {
  enum class Kind {
    Unreadable,   // the file exists but cannot be read
    Malformed,    // not a well-formed XML document, or an encoding that cannot be read
    BadValue,     // a name or URL that XML cannot hold (invalid UTF-8, control characters)
    WriteFailed,  // the new list could not be saved; the old one is still in place
  };
  Kind kind;
  std::string path;
  std::string detail;

  // "<path>: <detail>", for a failure report.
  std::string Message() const { return path + ": " + detail; }
};

// The outcome of a list operation: ok, or the error the caller handles. A missing list file
// and a removal that matched nothing are ok.
class [[nodiscard]] ListResult {
 public:
  ListResult() = default;
  ListResult(ListError error) : ok_(false), error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const ListError& error() const { return error_; }  // meaningful when !ok()

 private:
  bool ok_ = true;
  ListError error_{ListError::Kind::Unreadable, {}, {}};
};

// What AddListItem takes of an item (UTF-8): a tab's GameRecord converts to it directly, and
// so does any record with string fields name and url.
struct ListItem {
  std::string_view name;  // the game's name ("txt"), the key when adding
  std::string_view url;

  ListItem(std::string_view gameName, std::string_view address) : name(gameName), url(address) {}
  template <typename Item>
    requires requires(const Item& item) {
      { item.name } -> std::convertible_to<std::string_view>;
      { item.url } -> std::convertible_to<std::string_view>;
    }
  ListItem(const Item& item) : name(item.name), url(item.url) {}  // NOLINT: implicit on purpose
};

// Adds ITEM to the list at PATH, or updates the first item whose "txt" equals ITEM.name exactly
// (case-sensitive). The stored "url" is URL_OVERRIDE when it is not empty, else ITEM.url. An
// empty value leaves that attribute as it was. A new item goes after the last child element,
// indented like its siblings. No file at PATH: nothing is done and the result is ok.
ListResult AddListItem(const std::string& path, const ListItem& item, std::string_view urlOverride = {});

// Removes the first item whose "url" equals URL with every "%20" turned into a space; when none
// does, the first whose "url" equals URL with every %XX decoded (when that is valid UTF-8). When
// nothing matches the file is not rewritten. No file at PATH: nothing is done, ok.
ListResult RemoveListItem(const std::string& path, std::string_view url);

}  // namespace plumo
