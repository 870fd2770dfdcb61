// The machine-wide registry store: keys and values kept in one SQLite database, with the
// Windows results the callers rely on. HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\Software\Classes. The database is $KWO_REGISTRY, by default
// /var/lib/kwoupgrade/registry.db. Key paths use '\' between names; names of keys and values
// match without regard to case and keep the case they were created with.
//
// Paths: leading, trailing and doubled backslashes are ignored ("\A\\B\" is "A\B"); the empty
// path is the hive itself. Names compare by their Unicode simple upper case (as Windows
// compares them); text is UTF-8. A name holding a NUL character gives kInvalidParameter.
//
// Rights: without registry rights (the read-only switch below, or a store whose folder or
// file cannot be created or opened) reads work and every write gives kAccessDenied, and so does
// opening or creating an existing key with Access::Full, as Windows answers a user without
// rights; Access::Query opens still work. A store that does not exist (or cannot be opened)
// has no keys: reads give kFileNotFound, and the first write creates it.
//
// Failures of the store itself: kBusy when another process kept it locked past the busy
// timeout (the call returns then, it never waits without bound); kBadDatabase when the file
// is not a store of ours or is damaged (the file is left exactly as it is); kIoFailed when the
// disk fails or is full. Each call is one transaction: it happens entirely or not at all, and
// once it returned kSuccess its change survives a crash of the process or of the machine.
//
// Thread-safe: each thread uses its own connection; processes share the file. A child made
// by fork without exec may use the store only when the parent had no connection open at the
// fork (see releaseConnections): SQLite's file locks do not survive fork. A child never
// touches connections it inherited.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Windows error numbers, so callers read like their Windows originals.
enum Status : long {
  kSuccess = 0,
  kFileNotFound = 2,       // no such key or value
  kAccessDenied = 5,       // no rights to write (read-only store), or key opened query-only
  kInvalidHandle = 6,      // the Key is not open
  kInvalidParameter = 87,
  kMoreData = 234,         // the caller's capacity is too small
  kNoMoreItems = 259,      // enumeration past the end
  kBadDatabase = 1009,     // the store is not a registry store or is corrupt
  kIoFailed = 1016,        // reading or writing the store failed (disk error, disk full)
  kKeyDeleted = 1018,      // the key was deleted while open
  kBusy = 170,             // the store stayed locked by another process past the busy timeout
};

// A short English description ("access denied", ...) for messages.
const char* statusText(Status status);

enum class Hive { LocalMachine, ClassesRoot };
enum class Access { Query, Full };
enum class Type : uint32_t { String = 1, DWord = 4, MultiString = 7 };

struct Value {
  std::string name;  // "" is the key's default (unnamed) value
  Type type = Type::String;
  std::string text;                // String
  uint32_t dword = 0;              // DWord
  std::vector<std::string> multi;  // MultiString
};

class Key {
 public:
  Key() = default;

  // Opens an existing key (kFileNotFound when missing; kAccessDenied for Access::Full without
  // rights). On failure `out` is closed.
  static Status open(Hive hive, std::string_view path, Access access, Key& out);
  // Opens or creates the key and every missing key above it; `created` tells whether it was
  // new. Without rights: kAccessDenied unless the key exists and `access` is Access::Query.
  static Status create(Hive hive, std::string_view path, Access access, Key& out, bool* created = nullptr);

  bool isOpen() const { return open_; }
  const std::string& path() const { return path_; }  // full path below the hive, as given
  Hive hive() const { return hive_; }
  void close() { open_ = false; }

  // Writes need a key opened with Access::Full (kAccessDenied otherwise). Replacing a value
  // keeps its place in the enumeration order and the case of its name.
  Status setString(std::string_view name, std::string_view value);
  Status setDword(std::string_view name, uint32_t value);
  // kInvalidParameter when an element holds a NUL character.
  Status setMulti(std::string_view name, const std::vector<std::string>& values);

  // A string value; kMoreData when it holds `capacity` characters or more (the terminator
  // needs one). kFileNotFound when missing; a value of another type gives kInvalidParameter.
  // `out` is emptied on every failure.
  Status queryString(std::string_view name, std::string& out, std::size_t capacity = SIZE_MAX) const;
  Status queryDword(std::string_view name, uint32_t& out) const;
  Status queryMulti(std::string_view name, std::vector<std::string>& out) const;
  Status queryValue(std::string_view name, Value& out) const;

  Status deleteValue(std::string_view name);
  // The index-th value in insertion order; kNoMoreItems past the end.
  Status enumValue(uint32_t index, Value& out) const;
  // The index-th direct subkey (in creation order); kNoMoreItems past the end.
  Status enumSubkey(uint32_t index, std::string& name) const;
  // Deletes the named subkey (a relative path) with everything below it. Needs Access::Full.
  Status deleteSubkeyTree(std::string_view name);

 private:
  Hive hive_ = Hive::LocalMachine;
  std::string path_;
  Access access_ = Access::Query;
  bool open_ = false;
  int64_t id_ = 0;  // row of the key in the store
  std::string store_;     // the database file the key was opened in
  int64_t instance_ = 0;  // identity of that database, so a replaced file is not mistaken for it
  friend struct StoreAccess;
};

// Deletes a key with everything below it. The hive roots and HKLM\Software and
// HKLM\Software\Classes (the root of HKCR) cannot be deleted: kAccessDenied.
Status deleteKeyTree(Hive hive, std::string_view path);

// Parses "HKLM\..." / "HKEY_LOCAL_MACHINE\..." / "HKCR\..." / "HKEY_CLASSES_ROOT\..." (the
// hive names without regard to case; the hive alone is the empty path).
bool parseKeyName(std::string_view text, Hive& hive, std::string& path);

// The database file in use ($KWO_REGISTRY or the default).
std::string storePath();

// Makes every write fail with kAccessDenied, standing for a user without registry rights.
// Also switched on by the environment variable KWO_REGISTRY_READONLY=1.
void setReadOnly(bool readOnly);
bool isReadOnly();

// How long a call waits for a store locked by another process before it gives kBusy.
// Default 5000 ms.
void setBusyTimeout(uint32_t milliseconds);
uint32_t busyTimeout();

// Closes the calling thread's connections (they reopen on the next call): before a fork
// whose child uses the store, or to leave the database file complete on disk, with no
// write-ahead log beside it, when this was the last user.
void releaseConnections();

}  // namespace platform::registry
