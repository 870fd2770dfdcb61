/*
 * Keeps downloaded URL bodies on disk under a root folder. Each entry lives in entries/<16 hex
 * id>/<cleaned file name>, and an append-only index lists entries as "+ id size url name" and "-
 * id" lines below a header line. Loading replays the index and keeps only entries whose file
 * exists at the recorded size. It also deletes folders no entry names and leftover temporary
 * files, and rewrites the index when anything was off. Store and StoreFile share storeWith, which
 * drops older entries with the same URL key, writes the file before appending its index line, and
 * evicts the oldest entries until the size limit holds. mutex_ guards entries_, total_, nextId_
 * and indexLines_ in every public call.
 */
#include "gamebox/core/url_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include <glib.h>

#include "platform/fs/atomic_file.h"
#include "platform/text/text.h"

namespace plumo {
namespace {

namespace fs = std::filesystem;

// The first line of the index. An index whose first line differs is read as having no entries.
constexpr std::string_view kHeader = "plumo url cache 1";
constexpr std::string_view kFallbackName = "download";
constexpr std::size_t kMaxNameBytes = 200;

// --- file names ---------------------------------------------------------------------------

// Cuts NAME to at most kMaxNameBytes on a character boundary, keeping a short extension.
std::string cutName(const std::string& name) {
  // When an extension is at most 16 bytes including its dot, and the dot is not first, it is kept.
  // For example, a 300-byte name ending ".html" keeps the first 195 bytes (cut on a character
  // boundary) plus ".html".
  if (name.size() <= kMaxNameBytes) return name;
  std::string ext;
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) ext = name.substr(dot);
  std::size_t room = kMaxNameBytes - ext.size();
  std::size_t end = 0;
  while (end < name.size()) {
    std::size_t len = platform::utf8SequenceLength(std::string_view(name).substr(end));
    // A byte that is not valid UTF-8 advances the loop by one, so it cannot stall.
    if (len == 0) len = 1;
    if (end + len > room) break;
    end += len;
  }
  return name.substr(0, end) + ext;
}

// One safe file name from raw bytes (already decoded).
std::string safeName(std::string_view raw) {
  std::string out;
  while (!raw.empty()) {
    std::size_t len = platform::utf8SequenceLength(raw);
    unsigned char b = static_cast<unsigned char>(raw[0]);
    // Invalid UTF-8, control bytes, DEL and both kinds of slash each become one '_', so the result
    // is a single path component.
    if (len == 0 || b < 0x20 || b == 0x7F || b == '/' || b == '\\') {
      out += '_';
      raw.remove_prefix(1);
      continue;
    }
    out.append(raw.substr(0, len));
    raw.remove_prefix(len);
  }
  // Trailing dots and spaces make names that other systems cannot hold; "." and ".." are none.
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  // An empty input, or one made only of dots and spaces such as "..", becomes kFallbackName.
  if (out.empty()) return std::string(kFallbackName);
  return cutName(out);
}

// A stored name is accepted only if cleaning would leave it unchanged, so an index line cannot
// name a path such as "../x".
bool isSafeStoredName(std::string_view name) { return !name.empty() && safeName(name) == name; }

// Drops folder parts a server may have put into a suggested name.
std::string_view lastPart(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The file name of a Content-Disposition value: filename* (RFC 5987, UTF-8 only) wins over
// filename. Empty when it has neither.
std::string dispositionName(std::string_view header) {
  std::string plain, extended;
  std::size_t i = header.find(';');
  // Each round starts just after a ';' and reads one key=value parameter. The disposition type
  // before the first ';' is never examined.
  while (i != std::string_view::npos && i < header.size()) {
    ++i;
    std::size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string_view key = trim(header.substr(i, eq - i));
    std::size_t v = eq + 1;
    while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) ++v;
    std::string value;
    std::size_t next;
    if (v < header.size() && header[v] == '"') {
      std::size_t k = v + 1;
      while (k < header.size() && header[k] != '"') {
        // Inside quotes, a backslash makes the next character literal, so an escaped quote does
        // not end the value.
        if (header[k] == '\\' && k + 1 < header.size()) ++k;
        value += header[k++];
      }
      next = header.find(';', k);
    } else {
      next = header.find(';', v);
      value = std::string(trim(header.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
    }
    if (platform::equalsIgnoreCase(key, "filename")) {
      plain = value;
    } else if (platform::equalsIgnoreCase(key, "filename*")) {
      std::size_t q1 = value.find('\'');
      std::size_t q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
      // Only a UTF-8 charset is decoded; the language part between the two quotes is ignored. For
      // example, UTF-8''a%20b.txt gives "a b.txt".
      if (q2 != std::string::npos && platform::equalsIgnoreCase(std::string_view(value).substr(0, q1), "utf-8"))
        extended = platform::percentDecode(std::string_view(value).substr(q2 + 1));
    }
    i = next;
  }
  // A non-empty filename* wins whatever the parameter order. A repeated parameter keeps its last
  // value.
  return extended.empty() ? plain : extended;
}

// --- index lines ----------------------------------------------------------------------------

std::string escapeField(std::string_view s) {
  // Encoding space, control bytes, DEL and '%' keeps each field free of the spaces and newlines
  // that separate index fields and lines.
  return platform::percentEncode(s, [](unsigned char b) { return b <= 0x20 || b == 0x7F || b == '%'; });
}

bool unescapeField(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more characters after it. For example, "ab%4" fails, and its line then
    // counts as damaged.
    if (i + 2 >= s.size()) return false;
    int hi = platform::hexDigitValue(s[i + 1]), lo = platform::hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string idText(std::uint64_t id) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Writes 16 lower-case hex digits, most significant first, which is exactly what parseId
  // accepts. For example, id 26 gives 000000000000001a.
  for (int i = 15; i >= 0; --i, id >>= 4) out[static_cast<std::size_t>(i)] = kHex[id & 0xF];
  return out;
}

bool parseId(std::string_view s, std::uint64_t& id) {
  if (s.size() != 16) return false;
  id = 0;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    id = (id << 4) | static_cast<std::uint64_t>(platform::hexDigitValue(c));
  }
  // Id 0 is refused, so no entry can have it. Ids start at highestId + 1, which is at least 1.
  return id != 0;
}

bool parseSize(std::string_view s, std::uint64_t& size) {
  // With at most 19 digits, any accepted value fits in 64 bits. A sign or trailing text makes
  // from_chars fail or stop early.
  if (s.empty() || s.size() > 19) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t sp = line.find(' ', start);
    // Empty fields are kept, so a doubled space yields an extra part and the line fails the field
    // count.
    parts.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return parts;
}

bool writeFileWhole(const std::string& path, std::string_view bytes) {
  // O_TRUNC empties any file already at path. Mode 0600 applies only when the file is newly
  // created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried. A zero-length or failed write ends the loop as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  // A partly written file is removed, so no entry folder keeps half a body.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

bool IsWholeKeptResponse(std::int64_t declared, std::uint64_t length, std::string_view mimeType) {
  // A declared length must match exactly; for example, 100 declared with 80 bytes kept is not
  // whole. Without a declared length (a negative value), only HTML, XHTML, CSS and script types
  // count. Parameters after ';' are cut off first, so "text/HTML; charset=utf-8" matches.
  if (declared >= 0) return static_cast<std::uint64_t>(declared) == length;
  std::string type = platform::asciiLower(mimeType.substr(0, mimeType.find(';')));
  return type == "text/html" || type == "application/xhtml+xml" || type == "text/css" ||
         type.find("javascript") != std::string::npos || type.find("ecmascript") != std::string::npos;
}

std::string UrlKey(std::string_view url) {
  std::string text(url);
  // Parsing keeps percent-escapes as written and normalises scheme details such as a default port,
  // so different spellings of one URL share a key. A URL that fails to parse is used as its own
  // key.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  GUri* parsed = g_uri_parse(text.c_str(), flags, nullptr);
  if (!parsed) return text;
  char* written = g_uri_to_string(parsed);
  std::string key = written ? written : text;
  g_free(written);
  g_uri_unref(parsed);
  return key;
}

std::string DefaultUrlCacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored. Every result ends in '/', and without HOME the root is
  // /tmp/.cache/plumo/.
  if (xdg && xdg[0] == '/') return std::string(xdg) + (std::string_view(xdg).ends_with('/') ? "" : "/") + "plumo/";
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] ? home : "/tmp";
  if (!base.ends_with('/')) base += '/';
  return base + ".cache/plumo/";
}

std::string ServerFileName(std::string_view url, std::string_view contentDisposition) {
  if (!contentDisposition.empty()) {
    std::string fromHeader = dispositionName(contentDisposition);
    std::string_view part = lastPart(fromHeader);
    if (!part.empty()) {
      std::string name = safeName(part);
      // A header name that cleans to kFallbackName only because it was unusable gives way to the
      // URL's name, unless the server really sent "download".
      if (name != kFallbackName || part == kFallbackName) return name;
    }
  }
  std::string_view path = url;
  if (std::size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (std::size_t query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  if (std::size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  std::size_t slash = path.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return safeName(platform::percentDecode(segment));
}

UrlCache::UrlCache(std::string root, std::uint64_t maxBytes)
    : root_(root.ends_with('/') ? std::move(root) : std::move(root) + "/"), maxBytes_(maxBytes) {
  std::lock_guard lock(mutex_);
  load();
}

std::string UrlCache::entryFolder(std::uint64_t id) const { return root_ + "entries/" + idText(id); }

std::string UrlCache::entryFile(const Entry& e) const { return entryFolder(e.id) + "/" + e.name; }

void UrlCache::load() {
  std::string bytes, why;
  bool damaged = false;
  std::uint64_t highestId = 0;
  if (platform::fs::readFileContents(root_ + "index", bytes, &why) == platform::fs::FileRead::Ok) {
    std::string_view rest = bytes;
    std::size_t nl = rest.find('\n');
    // A missing or wrong header drops every line, but counts as damage only when the file had
    // bytes. An empty index is therefore not rewritten here.
    if (nl == std::string_view::npos || rest.substr(0, nl) != kHeader) {
      damaged = !bytes.empty();
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
    }
    std::vector<Entry> live;
    std::unordered_set<std::uint64_t> seen;
    while (!rest.empty()) {
      nl = rest.find('\n');
      if (nl == std::string_view::npos) {  // a last line cut short by a crash
        damaged = true;
        break;
      }
      std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
      // Every complete line is counted, good or bad, because each one stays in the file until the
      // next rewrite.
      ++indexLines_;
      std::vector<std::string_view> f = splitSpaces(line);
      std::uint64_t id = 0, size = 0;
      Entry e;
      // A "+" line needs five fields, a non-zero id, a size, a decodable url and name, a name that
      // cleaning leaves unchanged, and an id not seen before. Reusing an id, even after its "-"
      // line, counts as damage.
      if (f.size() == 5 && f[0] == "+" && parseId(f[1], id) && parseSize(f[2], size) && unescapeField(f[3], e.url) &&
          unescapeField(f[4], e.name) && !e.url.empty() && isSafeStoredName(e.name) && seen.insert(id).second) {
        e.id = id;
        e.size = size;
        e.key = UrlKey(e.url);
        live.push_back(std::move(e));
        highestId = std::max(highestId, id);
      } else if (f.size() == 2 && f[0] == "-" && parseId(f[1], id)) {
        std::erase_if(live, [id](const Entry& x) { return x.id == id; });
        highestId = std::max(highestId, id);
      } else {
        damaged = true;
      }
    }
    // Only entries whose file is there, whole, count.
    for (Entry& e : live) {
      struct stat st;
      // A missing file, or one whose size differs from the record, drops the entry. The folder
      // scan below then deletes its folder, because its id is not live.
      if (::stat(entryFile(e).c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == e.size) {
        total_ += e.size;
        entries_.push_back(std::move(e));
      } else {
        damaged = true;
      }
    }
  }
  // nextId_ starts past every id the index ever named, and the scan below raises it past any id
  // folder found on disk.
  nextId_ = highestId + 1;

  // Files no entry names: left by a crash between writing a file and listing it, or by a
  // damaged index. Only folders named like ours are touched.
  std::unordered_set<std::uint64_t> liveIds;
  for (const Entry& e : entries_) liveIds.insert(e.id);
  std::error_code ec;
  for (fs::directory_iterator it(root_ + "entries", ec), end; !ec && it != end; it.increment(ec)) {
    std::uint64_t id = 0;
    if (!parseId(it->path().filename().string(), id)) continue;
    nextId_ = std::max(nextId_, id + 1);
    if (liveIds.count(id)) continue;
    std::error_code removeEc;
    fs::remove_all(it->path(), removeEc);
    damaged = true;
  }
  // Fetches a crash cut short; nobody else writes there.
  fs::remove_all(IncomingFolder(), ec);
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(".index.tmp")) {
      std::error_code removeEc;
      fs::remove(it->path(), removeEc);
    }

  // If the limit has been lowered since the files were stored, the oldest entries are evicted
  // first, since index order is store order.
  while (total_ > maxBytes_ && !entries_.empty()) {
    dropEntry(0);
    damaged = true;
  }
  // The index is rewritten when anything was dropped or unreadable, or when it holds more than
  // twice the live entries plus 64 lines.
  compactIfNeeded(damaged);
}

void UrlCache::dropEntry(std::size_t index) {
  // e is taken by value because the erase below would leave a reference into entries_ dangling.
  const Entry e = entries_[index];
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  total_ -= e.size;
  std::error_code ec;
  fs::remove_all(entryFolder(e.id), ec);
  // If this append fails, appendToIndex rewrites the index from entries_, which already lacks e,
  // so the entry stays gone.
  appendToIndex("- " + idText(e.id) + "\n");
}

bool UrlCache::appendToIndex(const std::string& line) {
  const std::string path = root_ + "index";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    // No index yet (or it was deleted): a whole one is written first, never half of one.
    if (!compactIfNeeded(true)) return false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
  }
  std::string_view rest = line;
  bool ok = true;
  while (ok && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  // The line is counted even when the write failed; the forced rewrite below resets the count.
  ++indexLines_;
  // A line cut short would spoil the next one appended after it: rewrite the index whole.
  if (!ok) compactIfNeeded(true);
  return ok;
}

bool UrlCache::compactIfNeeded(bool force) {
  // For example, with 10 entries the index is rewritten once it holds more than 84 lines. A forced
  // call always rewrites.
  if (!force && indexLines_ <= 2 * entries_.size() + 64) return true;
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& e : entries_)
    text += "+ " + idText(e.id) + " " + std::to_string(e.size) + " " + escapeField(e.url) + " " + escapeField(e.name) + "\n";
  std::string why;
  // On failure indexLines_ keeps its value, so a later call tries again.
  if (!platform::fs::replaceFileContents(root_ + "index", text, &why)) return false;
  indexLines_ = entries_.size();
  return true;
}

bool UrlCache::Store(std::string_view url, std::string_view fileName, std::string_view bytes) {
  // bytes is written into the entry file while storeWith holds the lock.
  return storeWith(url, fileName, bytes.size(), [&](const std::string& file) { return writeFileWhole(file, bytes); });
}

bool UrlCache::StoreFile(std::string_view url, std::string_view fileName, const std::string& path) {
  std::error_code ec;
  std::uint64_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  // The source file is moved into the entry folder, not copied. It is unlinked when storing fails,
  // so the caller's path never remains either way.
  bool stored = !ec && storeWith(url, fileName, size, [&](const std::string& file) {
    return ::rename(path.c_str(), file.c_str()) == 0;
  });
  if (!stored) ::unlink(path.c_str());
  return stored;
}

std::string UrlCache::IncomingFolder() const { return root_ + "incoming/"; }

bool UrlCache::storeWith(std::string_view url, std::string_view fileName, std::uint64_t size,
                         const std::function<bool(const std::string&)>& putFile) {
  std::lock_guard lock(mutex_);
  const std::string key = UrlKey(url);
  // Every older entry with the same key is dropped first, even when the store is refused just
  // below.
  for (std::size_t i = 0; i < entries_.size();)
    if (entries_[i].key == key) dropEntry(i);
    else ++i;
  // A body larger than the whole cache is refused outright.
  if (url.empty() || size > maxBytes_) return false;

  // An empty fileName takes the name from the URL. A given name still passes through safeName.
  Entry e{nextId_++, size, std::string(url), fileName.empty() ? ServerFileName(url) : safeName(fileName), key};
  std::error_code ec;
  fs::create_directories(entryFolder(e.id), ec);
  if (ec) return false;
  // The file is complete before the index names it; a crash in between leaves a folder that
  // the next start deletes.
  if (!putFile(entryFile(e)) ||
      !appendToIndex("+ " + idText(e.id) + " " + std::to_string(e.size) + " " + escapeField(e.url) + " " +
                     escapeField(e.name) + "\n")) {
    fs::remove_all(entryFolder(e.id), ec);
    return false;
  }
  entries_.push_back(std::move(e));
  total_ += size;
  while (total_ > maxBytes_ && entries_.size() > 1) dropEntry(0);
  compactIfNeeded(false);
  return true;
}

std::string UrlCache::FindCachedFile(std::string_view url) const {
  if (url.empty()) return "";
  const std::string key = UrlKey(url);
  std::lock_guard lock(mutex_);
  // Linear scan in store order; if several entries share a key, the oldest is returned.
  for (const Entry& e : entries_)
    if (e.key == key) return entryFile(e);
  return "";
}

std::uint64_t UrlCache::TotalBytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t UrlCache::EntryCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

UrlCache& ProgramUrlCache() {
  // Created on first use with the default root and the default size limit. It is initialised once,
  // even when the first calls come at the same time.
  static UrlCache cache(DefaultUrlCacheRoot());
  return cache;
}

std::string FindCachedFile(std::string_view url) { return ProgramUrlCache().FindCachedFile(url); }

}  // namespace plumo
