// Keys and values of the registry store, on top of the connections of store.cpp.
#include "platform/registry/registry.h"

#include "platform/registry/key_names.h"
#include "platform/registry/store.h"
#include "platform/text/text.h"

namespace platform::registry {

using detail::Db;
using detail::Statement;
using detail::Transaction;

namespace {

int64_t hiveRoot(Hive hive) { return hive == Hive::ClassesRoot ? detail::kClassesRoot : detail::kMachineRoot; }

// The hive roots, and the keys HKCR lives in, stay whatever a caller asks.
bool isProtected(int64_t id) { return id <= detail::kClassesRoot; }

// The names are filled in even when the check fails, and the first name holding a NUL stops it
// with kInvalidParameter. An empty path, or one made only of backslashes, gives no names, and that
// later resolves to the starting row itself.
Status splitValid(std::string_view path, std::vector<std::string_view>& names) {
  names = detail::splitKeyPath(path);
  for (auto n : names) {
    if (!detail::validName(n)) return kInvalidParameter;
  }
  return kSuccess;
}

// The lookup is by folded name, so "software" and "SOFTWARE" find the same row, and UNIQUE(parent,
// fold) allows at most one. No row gives kFileNotFound; any other step result is mapped as a read.
Status findChild(Db& db, int64_t parent, std::string_view name, int64_t& id) {
  Statement s(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  s.bind(1, parent);
  s.bindText(2, detail::foldName(name));
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    id = s.columnInt(0);
    return kSuccess;
  }
  return rc == SQLITE_DONE ? kFileNotFound : detail::fromSqlite(rc, false);
}

// Each found row becomes the parent for the next name. findChild writes `id` only on success, so
// on failure `id` holds the deepest ancestor found, and with no names it stays `start`.
Status resolve(Db& db, int64_t start, const std::vector<std::string_view>& names, int64_t& id) {
  id = start;
  for (auto name : names) {
    if (Status s = findChild(db, id, name, id); s != kSuccess) return s;
  }
  return kSuccess;
}

// Values are deleted before keys because both statements find the subtree by walking keys rows.
// With the keys gone first, the value delete would reach only the top row. A protected id is
// refused before anything is deleted.
Status deleteTree(Db& db, int64_t id) {
  if (isProtected(id)) return kAccessDenied;
  Statement values(db,
                   "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                   "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
                   "DELETE FROM vals WHERE key IN sub");
  values.bind(1, id);
  int rc = values.step();
  if (rc != SQLITE_DONE) return detail::fromSqlite(rc, true);
  Statement keys(db,
                 "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                 "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
                 "DELETE FROM keys WHERE id IN sub");
  keys.bind(1, id);
  rc = keys.step();
  return rc == SQLITE_DONE ? kSuccess : detail::fromSqlite(rc, true);
}

// REG_MULTI_SZ as Windows lays it out: every string followed by a NUL.
std::string encodeMulti(const std::vector<std::string>& values) {
  std::string bytes;
  for (const auto& v : values) {
    bytes += v;
    bytes += '\0';
  }
  return bytes;
}

// Each NUL ends one string, and a trailing NUL adds no extra empty one. So "a\0bc\0" gives {"a",
// "bc"}, "\0" gives {""}, and "a\0\0" gives {"a", ""}: every list encodeMulti makes comes back
// unchanged.
std::vector<std::string> decodeMulti(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    out.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Reads the row of a value statement whose columns are name, type, data.
Status readValue(Statement& s, Value& out) {
  // `out` is reset first, so the fields of the other types keep their defaults. A type number
  // other than the three known ones is reported as a damaged store.
  out = Value();
  out.name = s.columnText(0);
  switch (s.columnInt(1)) {
    case static_cast<int64_t>(Type::String):
      out.type = Type::String;
      out.text = s.columnText(2);
      return kSuccess;
    case static_cast<int64_t>(Type::DWord):
      out.type = Type::DWord;
      out.dword = static_cast<uint32_t>(s.columnInt(2));
      return kSuccess;
    case static_cast<int64_t>(Type::MultiString):
      out.type = Type::MultiString;
      // columnText reads the raw bytes with their length, so the NULs between the strings survive.
      out.multi = decodeMulti(s.columnText(2));
      return kSuccess;
    default:
      return kBadDatabase;
  }
}

}  // namespace

// As a friend of Key, this reaches the key's private row id, store and instance. Every key method
// goes through run, which checks in this order: open handle, write rights, connection, store
// identity, transaction, and that the key's row still exists.
struct StoreAccess {
  // Runs `body` in one transaction on the key's row, after the checks every key call makes.
  template <class Body>
  static Status run(const Key& k, bool write, Body body) {
    if (!k.open_) return kInvalidHandle;
    if (write && (k.access_ != Access::Full || isReadOnly())) return kAccessDenied;
    Db* db = nullptr;
    Status s = detail::connect(k.store_, false, db);
    if (s == kFileNotFound) return kKeyDeleted;  // the whole store is gone
    if (s != kSuccess) return s;
    if (db->instance != k.instance_) return kKeyDeleted;  // the file was replaced by another store
    // A write transaction begins with BEGIN IMMEDIATE, so no other writer can change the key
    // between the row check below and the body.
    Transaction t(*db, write);
    if (t.status() != kSuccess) return t.status();
    {
      // The check sits inside the transaction, so the row cannot vanish before the body runs.
      // AUTOINCREMENT keeps a deleted key's id from being given to a new key.
      Statement exists(*db, "SELECT 1 FROM keys WHERE id = ?1");
      exists.bind(1, k.id_);
      int rc = exists.step();
      if (rc == SQLITE_DONE) return kKeyDeleted;
      if (rc != SQLITE_ROW) return detail::fromSqlite(rc, write);
    }
    // When the body fails, commit is skipped and the Transaction destructor rolls back whatever
    // the body already wrote.
    if (s = body(*db, k.id_); s != kSuccess) return s;
    return t.commit();
  }

  // The store path and instance recorded here let run later tell that the file was removed or
  // replaced.
  static void fill(Key& out, Hive hive, std::string_view path, Access access, int64_t id, const Db& db) {
    out.hive_ = hive;
    out.path_ = std::string(path);
    out.access_ = access;
    out.id_ = id;
    out.store_ = db.path;
    out.instance_ = db.instance;
    out.open_ = true;
  }

  static Status setValue(Key& k, std::string_view name, Type type, int64_t number, std::string_view bytes) {
    if (!detail::validName(name)) return kInvalidParameter;
    return run(k, true, [&](Db& db, int64_t id) {
      // A new name goes to the end of the order; a replaced value keeps its place and name.
      Statement s(db,
                  "INSERT INTO vals(key, fold, seq, name, type, data) VALUES(?1, ?2, "
                  "(SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key = ?1), ?3, ?4, ?5) "
                  "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
      s.bind(1, id);
      s.bindText(2, detail::foldName(name));
      s.bindText(3, name);
      s.bind(4, static_cast<int64_t>(type));
      // A DWord is stored as an integer and every other type as a blob, so readValue gets raw
      // bytes back. Example: with values "A" (seq 1) and "B" (seq 2), setting "a" keeps seq 1 and
      // the name "A", while a new "C" takes seq 3.
      if (type == Type::DWord) {
        s.bind(5, number);
      } else {
        s.bindBlob(5, bytes);
      }
      int rc = s.step();
      return rc == SQLITE_DONE ? kSuccess : detail::fromSqlite(rc, true);
    });
  }

  // The row is found by folded name but returns the name as stored, so asking for "x" can give
  // back "X".
  static Status getValue(const Key& k, std::string_view name, Value& out) {
    if (!detail::validName(name)) return kInvalidParameter;
    return run(k, false, [&](Db& db, int64_t id) {
      Statement s(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
      s.bind(1, id);
      s.bindText(2, detail::foldName(name));
      int rc = s.step();
      if (rc == SQLITE_ROW) return readValue(s, out);
      return rc == SQLITE_DONE ? kFileNotFound : detail::fromSqlite(rc, false);
    });
  }
};

// `out` is reset first, so every failure leaves it closed. The read-only check comes after the
// lookup, so a missing key gives kFileNotFound even when Full access is asked for.
Status Key::open(Hive hive, std::string_view path, Access access, Key& out) {
  out = Key();
  std::vector<std::string_view> names;
  if (Status s = splitValid(path, names); s != kSuccess) return s;
  Db* db = nullptr;
  if (Status s = detail::connect(storePath(), false, db); s != kSuccess) return s;
  int64_t id = 0;
  {
    Transaction t(*db, false);
    if (t.status() != kSuccess) return t.status();
    if (Status s = resolve(*db, hiveRoot(hive), names, id); s != kSuccess) return s;
    if (Status s = t.commit(); s != kSuccess) return s;
  }
  // Without rights Windows refuses a full-access open of an existing key.
  if (access == Access::Full && isReadOnly()) return kAccessDenied;
  StoreAccess::fill(out, hive, path, access, id, *db);
  return kSuccess;
}

// Once one level has been inserted, nothing below it can exist yet, so `made` skips the lookups
// that remain. For "A\B\C" with only A present, B and C are both inserted inside one write
// transaction.
Status Key::create(Hive hive, std::string_view path, Access access, Key& out, bool* created) {
  if (created) *created = false;
  out = Key();
  std::vector<std::string_view> names;
  if (Status s = splitValid(path, names); s != kSuccess) return s;
  // Without rights this defers to open. An existing key opened for Query succeeds, Full gives
  // kAccessDenied, and a missing key turns kFileNotFound into kAccessDenied, because creating it
  // would be a write.
  if (isReadOnly()) {
    Status s = open(hive, path, access, out);
    return s == kFileNotFound ? kAccessDenied : s;
  }
  Db* db = nullptr;
  if (Status s = detail::connect(storePath(), true, db); s != kSuccess) return s;
  int64_t id = hiveRoot(hive);
  bool made = false;
  {
    Transaction t(*db, true);
    if (t.status() != kSuccess) return t.status();
    for (auto name : names) {
      int64_t child = 0;
      Status s = made ? kFileNotFound : findChild(*db, id, name, child);
      if (s == kFileNotFound) {
        Statement insert(*db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        insert.bind(1, id);
        insert.bindText(2, name);
        insert.bindText(3, detail::foldName(name));
        int rc = insert.step();
        if (rc != SQLITE_DONE) return detail::fromSqlite(rc, true);
        // The new row's id becomes the parent for the next name.
        child = sqlite3_last_insert_rowid(db->handle);
        made = true;
      } else if (s != kSuccess) {
        return s;
      }
      id = child;
    }
    if (Status s = t.commit(); s != kSuccess) return s;
  }
  // `created` is set only after the commit succeeded, so a failed call never reports a new key.
  if (created) *created = made;
  StoreAccess::fill(out, hive, path, access, id, *db);
  return kSuccess;
}

Status Key::setString(std::string_view name, std::string_view value) {
  return StoreAccess::setValue(*this, name, Type::String, 0, value);
}

Status Key::setDword(std::string_view name, uint32_t value) {
  return StoreAccess::setValue(*this, name, Type::DWord, value, {});
}

Status Key::setMulti(std::string_view name, const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (v.find('\0') != std::string::npos) return kInvalidParameter;  // it would split the list
  }
  return StoreAccess::setValue(*this, name, Type::MultiString, 0, encodeMulti(values));
}

Status Key::queryString(std::string_view name, std::string& out, std::size_t capacity) const {
  out.clear();
  Value v;
  if (Status s = StoreAccess::getValue(*this, name, v); s != kSuccess) return s;
  if (v.type != Type::String) return kInvalidParameter;
  // The length must leave room for a terminator. With capacity 5, a text of length 4 passes and
  // one of length 5 gives kMoreData.
  if (utf8Length(v.text) >= capacity) return kMoreData;
  out = std::move(v.text);
  return kSuccess;
}

Status Key::queryDword(std::string_view name, uint32_t& out) const {
  out = 0;
  Value v;
  if (Status s = StoreAccess::getValue(*this, name, v); s != kSuccess) return s;
  if (v.type != Type::DWord) return kInvalidParameter;
  out = v.dword;
  return kSuccess;
}

Status Key::queryMulti(std::string_view name, std::vector<std::string>& out) const {
  out.clear();
  Value v;
  if (Status s = StoreAccess::getValue(*this, name, v); s != kSuccess) return s;
  if (v.type != Type::MultiString) return kInvalidParameter;
  out = std::move(v.multi);
  return kSuccess;
}

// getValue can fill `out` and still fail at commit, so `out` is reset on every failure.
Status Key::queryValue(std::string_view name, Value& out) const {
  Status s = StoreAccess::getValue(*this, name, out);
  if (s != kSuccess) out = Value();
  return s;
}

Status Key::deleteValue(std::string_view name) {
  if (!detail::validName(name)) return kInvalidParameter;
  return StoreAccess::run(*this, true, [&](Db& db, int64_t id) {
    Statement s(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.bind(1, id);
    s.bindText(2, detail::foldName(name));
    int rc = s.step();
    if (rc != SQLITE_DONE) return detail::fromSqlite(rc, true);
    // sqlite3_changes counts the rows this DELETE removed. Zero means there was no such value, and
    // the empty transaction still commits.
    return sqlite3_changes(db.handle) == 0 ? kFileNotFound : kSuccess;
  });
}

// Each call is a transaction of its own, so values added or deleted between calls shift the
// indexes. The index equal to the value count gives kNoMoreItems.
Status Key::enumValue(uint32_t index, Value& out) const {
  Status status = StoreAccess::run(*this, false, [&](Db& db, int64_t id) {
    Statement s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
    s.bind(1, id);
    s.bind(2, index);
    int rc = s.step();
    if (rc == SQLITE_ROW) return readValue(s, out);
    return rc == SQLITE_DONE ? kNoMoreItems : detail::fromSqlite(rc, false);
  });
  if (status != kSuccess) out = Value();
  return status;
}

// Ids only grow (AUTOINCREMENT), so ordering by id gives creation order, and the keys_by_parent
// index on (parent, id) serves this query.
Status Key::enumSubkey(uint32_t index, std::string& name) const {
  name.clear();
  return StoreAccess::run(*this, false, [&](Db& db, int64_t id) {
    Statement s(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    s.bind(1, id);
    s.bind(2, index);
    int rc = s.step();
    if (rc == SQLITE_ROW) {
      name = s.columnText(0);
      return kSuccess;
    }
    return rc == SQLITE_DONE ? kNoMoreItems : detail::fromSqlite(rc, false);
  });
}

Status Key::deleteSubkeyTree(std::string_view name) {
  std::vector<std::string_view> names;
  if (Status s = splitValid(name, names); s != kSuccess) return s;
  // With no names, resolve would return the open key itself, so "" or "\" would delete the key
  // this handle refers to.
  if (names.empty()) return kInvalidParameter;
  return StoreAccess::run(*this, true, [&](Db& db, int64_t id) {
    int64_t target = 0;
    if (Status s = resolve(db, id, names, target); s != kSuccess) return s;
    return deleteTree(db, target);
  });
}

// An empty path resolves to the hive root, which deleteTree refuses. The store is opened without
// create, so a missing store gives kFileNotFound.
Status deleteKeyTree(Hive hive, std::string_view path) {
  std::vector<std::string_view> names;
  if (Status s = splitValid(path, names); s != kSuccess) return s;
  if (isReadOnly()) return kAccessDenied;
  Db* db = nullptr;
  if (Status s = detail::connect(storePath(), false, db); s != kSuccess) return s;
  Transaction t(*db, true);
  if (t.status() != kSuccess) return t.status();
  int64_t id = 0;
  if (Status s = resolve(*db, hiveRoot(hive), names, id); s != kSuccess) return s;
  if (Status s = deleteTree(*db, id); s != kSuccess) return s;
  return t.commit();
}

}  // namespace platform::registry
