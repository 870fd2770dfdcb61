// The machine-wide registry store: keys and values kept in one SQLite database, with the
// Windows results the callers rely on. HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\Software\Classes. The database is $KWO_REGISTRY, by default
// /var/lib/kwoupgrade/registry.db. Key paths use '\' between names; names of keys and values
// match without regard to case and keep the case they were created with.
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
  kInvalidParameter = 87,
  kMoreData = 234,         // the caller's capacity is too small
  kNoMoreItems = 259,      // enumeration past the end
  kBadDatabase = 1009,     // the store cannot be opened or is corrupt
  kKeyDeleted = 1018,      // the key was deleted while open
  kBusy = 170,             // the store stayed locked by another process past the busy timeout
};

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

  // Opens an existing key (kFileNotFound when missing).
  static Status open(Hive hive, std::string_view path, Access access, Key& out);
  // Opens or creates the key and every missing key above it. kAccessDenied when the store is
  // read-only and the key does not exist yet; `created` tells whether it was new.
  static Status create(Hive hive, std::string_view path, Access access, Key& out, bool* created = nullptr);

  bool isOpen() const { return open_; }
  const std::string& path() const { return path_; }  // full path below the hive, as given
  Hive hive() const { return hive_; }
  void close() { open_ = false; }

  Status setString(std::string_view name, std::string_view value);
  Status setDword(std::string_view name, uint32_t value);
  Status setMulti(std::string_view name, const std::vector<std::string>& values);

  // A string value; kMoreData when it holds `capacity` characters or more (the terminator
  // needs one). kFileNotFound when missing; a value of another type gives kInvalidParameter.
  Status queryString(std::string_view name, std::string& out, std::size_t capacity = SIZE_MAX) const;
  Status queryDword(std::string_view name, uint32_t& out) const;
  Status queryMulti(std::string_view name, std::vector<std::string>& out) const;
  Status queryValue(std::string_view name, Value& out) const;

  Status deleteValue(std::string_view name);
  // The index-th value in insertion order; kNoMoreItems past the end.
  Status enumValue(uint32_t index, Value& out) const;
  // The index-th direct subkey (in creation order); kNoMoreItems past the end.
  Status enumSubkey(uint32_t index, std::string& name) const;
  // Deletes the named subkey with everything below it.
  Status deleteSubkeyTree(std::string_view name);

 private:
  Hive hive_ = Hive::LocalMachine;
  std::string path_;
  Access access_ = Access::Query;
  bool open_ = false;
  int64_t id_ = 0;  // row of the key in the store
  friend struct StoreAccess;
};

// Deletes a key with everything below it.
Status deleteKeyTree(Hive hive, std::string_view path);

// Parses "HKLM\..." / "HKEY_LOCAL_MACHINE\..." / "HKCR\..." / "HKEY_CLASSES_ROOT\...".
bool parseKeyName(std::string_view text, Hive& hive, std::string& path);

// The database file in use ($KWO_REGISTRY or the default).
std::string storePath();

// Makes every write fail with kAccessDenied, standing for a user without registry rights.
// Also switched on by the environment variable KWO_REGISTRY_READONLY=1.
void setReadOnly(bool readOnly);
bool isReadOnly();

}  // namespace platform::registry
