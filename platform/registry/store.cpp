#include "platform/registry/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace platform::registry::detail {
namespace {

// Each thread keeps its own connections, so no connection is ever shared between threads.
struct ThreadConnections {
  std::vector<std::unique_ptr<Db>> list;
};
thread_local ThreadConnections tls;

constexpr std::size_t kMaxConnectionsPerThread = 8;

// Version 1 of the layout. Key rows are never reused (AUTOINCREMENT), so a Key that
// refers to a deleted row can tell it was deleted even after new keys were made.
constexpr const char* kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE INDEX keys_by_parent ON keys(parent, id);"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE INDEX vals_by_order ON vals(key, seq);"
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value);"
    "INSERT INTO keys(id, parent, name, fold) VALUES"
    "  (1, 0, '', ''), (2, 1, 'Software', 'SOFTWARE'), (3, 2, 'Classes', 'CLASSES');"
    "INSERT INTO meta(name, value) VALUES('instance', random());"
    "PRAGMA user_version = 1;";

int queryInt(sqlite3* handle, const char* sql, int64_t& out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      out = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      rc = SQLITE_NOTFOUND;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Holds an exclusive flock on the store's folder while the schema is made, so two processes
// opening a fresh store do not both switch it to WAL and create tables.
class InitLock {
 public:
  explicit InitLock(const std::string& path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      status_ = kAccessDenied;
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeout());
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        status_ = kIoFailed;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        status_ = kBusy;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~InitLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  Status status() const { return status_; }

 private:
  int fd_ = -1;
  Status status_ = kSuccess;
};

Status makeSchema(Db& db) {
  InitLock lock(db.path);
  if (lock.status() != kSuccess) return lock.status();
  int64_t version = 0, tables = 0;
  int rc = queryInt(db.handle, "PRAGMA user_version", version);
  if (rc == SQLITE_OK) rc = queryInt(db.handle, "SELECT count(*) FROM sqlite_master", tables);
  if (rc != SQLITE_OK) return fromSqlite(rc, true);
  if (version == 1) return kSuccess;  // another process made it meanwhile
  if (version != 0 || tables != 0) return kBadDatabase;

  // WAL first, and the schema with its version in one transaction: a reader sees either
  // an empty file or a complete store.
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db.handle, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  bool wal = rc == SQLITE_ROW &&
             std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "wal";
  sqlite3_finalize(stmt);
  if (!wal) return rc == SQLITE_ROW ? kIoFailed : fromSqlite(rc, true);

  rc = sqlite3_exec(db.handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc, true);
  rc = sqlite3_exec(db.handle, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db.handle, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    if (!sqlite3_get_autocommit(db.handle)) sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return fromSqlite(rc, true);
  }
  return kSuccess;
}

// Checks that the file is a store of ours, making the schema when `create` and it is empty.
Status prepareStore(Db& db, bool create) {
  int64_t version = 0, tables = 0;
  int rc = queryInt(db.handle, "PRAGMA user_version", version);
  if (rc == SQLITE_OK && version == 0) rc = queryInt(db.handle, "SELECT count(*) FROM sqlite_master", tables);
  if (rc != SQLITE_OK) return fromSqlite(rc, create);
  if (version == 0 && tables == 0) {
    if (!create) return kFileNotFound;  // an empty file holds no keys
    if (Status s = makeSchema(db); s != kSuccess) return s;
  } else if (version != 1) {
    return kBadDatabase;  // someone else's database, or a layout we do not know
  }
  rc = queryInt(db.handle, "SELECT value FROM meta WHERE name = 'instance'", db.instance);
  if (rc != SQLITE_OK) return rc == SQLITE_NOTFOUND ? kBadDatabase : fromSqlite(rc, create);
  db.ready = true;
  return kSuccess;
}

// Waits for a lock held by another connection. SQLite's own busy timeout sleeps up to 100 ms
// between tries; a process that writes in a loop frees the lock only for microseconds between
// its transactions, so such a waiter could starve past its timeout. Trying every half
// millisecond or so (with jitter, so two waiters do not keep colliding) gets it in.
int onBusy(void* context, int count) {
  auto* db = static_cast<Db*>(context);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) db->busySince = now;
  if (now - db->busySince >= std::chrono::milliseconds(db->busyMs)) return 0;
  thread_local std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^
                                       static_cast<unsigned>(now.time_since_epoch().count()));
  std::this_thread::sleep_for(std::chrono::microseconds(200 + jitter() % 600));
  return 1;
}

}  // namespace

Db::~Db() {
  if (!handle) return;
  // A connection inherited through fork belongs to the parent: closing it here could
  // disturb the parent's locks, so the child leaves it alone.
  if (pid != ::getpid()) return;
  for (auto& entry : statements) sqlite3_finalize(entry.second);
  sqlite3_close_v2(handle);
}

Status fromSqlite(int rc, bool writing) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
      return kBadDatabase;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kAccessDenied;
    case SQLITE_CANTOPEN:
      return writing ? kAccessDenied : kFileNotFound;
    default:
      return kIoFailed;
  }
}

Status connect(const std::string& path, bool create, Db*& out) {
  out = nullptr;
  auto& list = tls.list;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;

  Db* db = nullptr;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->path != path) continue;
    if ((*it)->pid != ::getpid()) {
      (void)it->release();  // inherited through fork: never touched again
      list.erase(it);
    } else if (!exists || st.st_dev != (*it)->dev || st.st_ino != (*it)->ino) {
      list.erase(it);  // the file was removed or replaced since
    } else {
      db = it->get();
    }
    break;
  }

  if (!db) {
    if (!exists) {
      if (!create) return kFileNotFound;
      std::error_code ec;
      std::filesystem::path parent = std::filesystem::path(path).parent_path();
      if (!parent.empty()) std::filesystem::create_directories(parent, ec);
      if (ec) return kAccessDenied;
    } else if (!S_ISREG(st.st_mode)) {
      return create ? kAccessDenied : kFileNotFound;
    }
    auto fresh = std::make_unique<Db>();
    fresh->path = path;
    fresh->pid = ::getpid();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &fresh->handle, flags, nullptr);
    if (rc != SQLITE_OK) return fromSqlite(rc, create);  // ~Db closes the handle
    sqlite3_busy_handler(fresh->handle, onBusy, fresh.get());
    // A committed call must survive a crash of the machine too, not only of the process.
    sqlite3_exec(fresh->handle, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (::stat(path.c_str(), &st) != 0) return create ? kAccessDenied : kFileNotFound;
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    if (list.size() >= kMaxConnectionsPerThread) list.erase(list.begin());
    list.push_back(std::move(fresh));
    db = list.back().get();
  }

  db->busyMs = busyTimeout();
  if (!db->ready) {
    if (Status s = prepareStore(*db, create); s != kSuccess) return s;
  }
  out = db;
  return kSuccess;
}

void closeThreadConnections() {
  for (auto& db : tls.list) {
    if (db->pid != ::getpid()) (void)db.release();
  }
  tls.list.clear();
}

Statement::Statement(Db& db, const char* sql) {
  auto it = db.statements.find(sql);
  if (it != db.statements.end()) {
    stmt_ = it->second;
    return;
  }
  rc_ = sqlite3_prepare_v3(db.handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc_ == SQLITE_OK) {
    db.statements.emplace(sql, stmt_);
  } else {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bindText(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bindBlob(int index, std::string_view bytes) {
  // A zero-length blob must still be a blob, not NULL: give it a valid pointer.
  sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : rc_; }

int64_t Statement::columnInt(int column) { return sqlite3_column_int64(stmt_, column); }

std::string Statement::columnText(int column) {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

int execute(Db& db, const char* sql) {
  Statement s(db, sql);
  if (s.prepared() != SQLITE_OK) return s.prepared();
  int rc = s.step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

Transaction::Transaction(Db& db, bool write) : db_(db), write_(write) {
  int rc = execute(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc == SQLITE_OK) {
    open_ = true;
  } else {
    status_ = fromSqlite(rc, write);
  }
}

Transaction::~Transaction() {
  if (open_ && !sqlite3_get_autocommit(db_.handle)) execute(db_, "ROLLBACK");
}

Status Transaction::commit() {
  if (!open_) return status_;
  int rc = execute(db_, "COMMIT");
  if (rc != SQLITE_OK) return fromSqlite(rc, write_);  // still open: the destructor rolls back
  open_ = false;
  return kSuccess;
}

}  // namespace platform::registry::detail
