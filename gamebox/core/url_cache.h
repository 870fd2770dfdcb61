// The program's own cache of what its tabs load: URL -> a local copy of the response under the
// server's file name. "#Download" finds a game's Flash file here and copies it out, keeping the
// cache's file name.
//
// On disk, below the root folder:
//   index                          the entries, oldest first, as an append-only log (below)
//   entries/<16 hex digits>/<name> one entry's file, under the server's file name
//
// URLs are compared as URLs (UrlKey), never byte for byte.
//
// The index starts with the line "plumo url cache 1"; then "+ <id> <size> <url> <name>" adds an
// entry and "- <id>" drops one (URL and name with '%', space, control bytes and DEL written as
// %XX). An entry reaches the index only once its file is complete, so every listed entry is a
// whole response. A damaged index costs only the entries it no longer names: unreadable lines,
// entries whose file is missing or has another size and unsafe names are left out, files no
// entry names are deleted, and the index is rewritten whole (atomically) when it has been
// damaged or has grown to twice its live entries.
//
// The cache is bounded in bytes; storing drops the oldest entries until it fits again.
// Thread-safe; one cache object per root folder.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// $XDG_CACHE_HOME/plumo/ when that variable holds an absolute path, else $HOME/.cache/plumo/
// (with a trailing '/').
std::string DefaultUrlCacheRoot();

// The form in which two spellings of one URL are the same string: parsed and written back
// with GLib's URI functions, so the scheme and host are lower case, a default port is dropped,
// every byte that needs it is percent-encoded with upper-case hex ("连连看 1.swf" and
// "%E8%BF%9E%E8%BF%9E%E7%9C%8B%201.swf" meet) and unreserved characters are not. A text that is
// no URL stays as it is.
std::string UrlKey(std::string_view url);

// The file name the server gives a response: the filename* (UTF-8) or filename parameter of a
// Content-Disposition header when there is one, else the last segment of the URL's path
// (percent-decoded, query and fragment left out). Made safe as one file name: folder parts are
// dropped, control characters, '/', '\\' and bytes that are not UTF-8 become '_', at most 200
// bytes (the extension kept); "download" when nothing usable is left.
std::string ServerFileName(std::string_view url, std::string_view contentDisposition = {});

// Whether LENGTH bytes of data WebKit handed back for a finished response are the whole
// response. WebKit keeps the data of documents, scripts and style sheets only and hands back a
// stand-in (a byte or so) for anything else, so the length must equal the declared
// Content-Length (DECLARED, -1 when the server sent none); without one only those kept types
// (by MIME_TYPE) are believed.
bool IsWholeKeptResponse(std::int64_t declared, std::uint64_t length, std::string_view mimeType);

class UrlCache {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 256ull << 20;

  // Opens the cache in ROOT (a folder; created at the first store), repairing what it finds.
  explicit UrlCache(std::string root, std::uint64_t maxBytes = kDefaultMaxBytes);
  UrlCache(const UrlCache&) = delete;
  UrlCache& operator=(const UrlCache&) = delete;

  // Stores BYTES as the response for URL under FILE_NAME (a server file name; made safe as
  // ServerFileName does, derived from URL when empty). It becomes the newest entry and replaces
  // an older one of the same URL (compared as URLs). False when it cannot be stored (empty URL, larger than the
  // whole cache, a write error): then no entry of URL remains.
  bool Store(std::string_view url, std::string_view fileName, std::string_view bytes);

  // Stores the file at PATH as Store stores bytes, moving it into the cache; PATH is gone
  // afterwards either way. PATH must be on the cache's file system: IncomingFolder() is.
  bool StoreFile(std::string_view url, std::string_view fileName, const std::string& path);

  // Where responses being fetched for the cache are written until they are whole; emptied when
  // the cache is opened.
  std::string IncomingFolder() const;

  // The local file of the first entry whose URL is URL (compared as URLs), or "".
  std::string FindCachedFile(std::string_view url) const;

  std::uint64_t TotalBytes() const;
  std::size_t EntryCount() const;
  const std::string& Root() const { return root_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::uint64_t size;
    std::string url;
    std::string name;
    std::string key;  // UrlKey(url)
  };

  void load();
  bool storeWith(std::string_view url, std::string_view fileName, std::uint64_t size,
                 const std::function<bool(const std::string&)>& putFile);
  std::string entryFolder(std::uint64_t id) const;
  std::string entryFile(const Entry& e) const;
  void dropEntry(std::size_t index);
  bool appendToIndex(const std::string& line);
  bool compactIfNeeded(bool force);

  const std::string root_;
  const std::uint64_t maxBytes_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
  std::uint64_t total_ = 0;
  std::uint64_t nextId_ = 1;
  std::size_t indexLines_ = 0;  // lines after the header
};

// The program's cache in DefaultUrlCacheRoot(), opened at its first use.
UrlCache& ProgramUrlCache();

// The program cache's file for URL, or "".
std::string FindCachedFile(std::string_view url);

}  // namespace plumo
