// The SQLite side of the registry store (internal to platform/registry): one connection per
// thread and database file, the schema, statements and transactions.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace platform::registry::detail {

// Rows of the keys that always exist.
constexpr int64_t kMachineRoot = 1;   // HKEY_LOCAL_MACHINE
constexpr int64_t kSoftwareKey = 2;   // HKLM\Software
constexpr int64_t kClassesRoot = 3;   // HKLM\Software\Classes = HKEY_CLASSES_ROOT

struct Db {
  sqlite3* handle = nullptr;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  pid_t pid = 0;          // the process that opened it; a forked child must not use it
  bool ready = false;     // the schema is there
  int64_t instance = 0;   // random identity of the store, made with the schema
  uint32_t busyMs = 0;    // how long a call waits for another process's lock
  std::chrono::steady_clock::time_point busySince;  // start of the current wait
  std::map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL literal

  ~Db();
};

// The calling thread's connection to the store at `path`. Without `create` a missing or
// empty store gives kFileNotFound; with it the folder, file and schema are made as needed
// (kAccessDenied when they cannot be).
Status connect(const std::string& path, bool create, Db*& out);

// Closes the calling thread's connections.
void closeThreadConnections();

// A Status for a SQLite result code. `writing` decides what an unopenable file means.
Status fromSqlite(int rc, bool writing);

// A cached prepared statement, reset when it goes out of scope.
class Statement {
 public:
  Statement(Db& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepared() const { return rc_; }  // SQLITE_OK when usable
  void bind(int index, int64_t value);
  void bindText(int index, std::string_view text);
  void bindBlob(int index, std::string_view bytes);
  int step();  // SQLITE_ROW, SQLITE_DONE or an error
  int64_t columnInt(int column);
  std::string columnText(int column);  // text or blob bytes

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// One transaction: BEGIN (IMMEDIATE when it will write), rolled back unless committed.
class Transaction {
 public:
  Transaction(Db& db, bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Status status() const { return status_; }
  Status commit();

 private:
  Db& db_;
  bool write_;
  bool open_ = false;
  Status status_ = kSuccess;
};

// Runs one statement that returns no rows.
int execute(Db& db, const char* sql);

}  // namespace platform::registry::detail
