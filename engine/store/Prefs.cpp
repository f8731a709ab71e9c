#include "engine/store/Prefs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Utf8.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"
#include "engine/core/Service.h"

namespace qf {
namespace {

enum class Kind : int { Int = 1, Float = 2, String = 3 };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "string";
  }
  return "?";
}

struct Conn {
  sqlite3* db = nullptr;
  sqlite3_stmt* set = nullptr;
  sqlite3_stmt* del = nullptr;
  sqlite3_stmt* delAll = nullptr;
  sqlite3_stmt* all = nullptr;

  void Close() {
    for (sqlite3_stmt** s : {&set, &del, &delAll, &all}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db) {
      // The last connection folds the write-ahead log back into the main file.
      sqlite3_close_v2(db);
      db = nullptr;
    }
  }
};

class Store;

// Holds the store's lock; logs what was noted under it after letting go.
class Locked {
 public:
  explicit Locked(Store& s);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Store& s_;
};

// A row as it reads back from the file.
struct Entry {
  int kind = 0;  // a Kind, or a kind this version does not know
  int i = 0;
  float f = 0;
  std::string s;
};

Entry EntryOf(sqlite3_stmt* st, int kindCol) {
  Entry e;
  e.kind = sqlite3_column_int(st, kindCol);
  int v = kindCol + 1;
  switch (static_cast<Kind>(e.kind)) {
    case Kind::Int: e.i = sqlite3_column_int(st, v); break;
    case Kind::Float:
      e.f = sqlite3_column_type(st, v) == SQLITE_NULL ? std::numeric_limits<float>::quiet_NaN()
                                                      : static_cast<float>(sqlite3_column_double(st, v));
      break;
    case Kind::String: {
      const void* p = sqlite3_column_blob(st, v);
      int n = sqlite3_column_bytes(st, v);
      e.s.assign(p ? static_cast<const char*>(p) : "", p ? static_cast<size_t>(n) : 0);
      break;
    }
  }
  return e;
}

// Kept across resets, and to the end of the process: no exit-order trouble.
class Store : public Service<Store, ServiceReset::Keep> {
 public:
  std::mutex mu;
  // Held around every write to the store's log, the game's (under mu) and the flushing thread's
  // rewind: so neither waits in SQLite's busy handler, which sleeps a millisecond at least.
  std::mutex walMu;
  std::atomic<uint64_t> writes{0};  // the game's writes to the log, counted under walMu
  // One write of the game's to the log: steps `st` under walMu and counts it.
  bool StepWrite(sqlite3_stmt* st) {
    std::lock_guard w(walMu);
    ++writes;
    return sqlite3_step(st) == SQLITE_DONE;
  }
  Conn c;
  // Every row of the open store. The store is the one writer of its file, so reads are answered
  // from here; writes go to the file first and land here once committed.
  std::unordered_map<std::string, Entry> rows;
  std::filesystem::path file;
  bool warnedClosed = false;
  // Written to the log once the lock is released: a log listener may well use the store itself.
  std::vector<std::pair<LogType, std::string>> pending;

  // False (after one warning) while no store is open.
  bool Ready(const char* op) {
    if (c.db) return true;
    if (!warnedClosed) {
      warnedClosed = true;
      pending.emplace_back(LogType::Warning,
                           std::string("Prefs: ") + op + " before the settings store was opened; ignored");
    }
    return false;
  }

  // Said once per kind of failure: a full disk or a locked store fails every write alike.
  std::set<std::string> failedKinds;
  void Failed(const char* what, const std::string& key) {
    std::string why = sqlite3_errmsg(c.db);
    if (!failedKinds.insert(std::string(what) + ": " + why).second) return;
    pending.emplace_back(LogType::Error, "Prefs: " + std::string(what) + " of key '" + key + "' failed in " +
                                             file.string() + ": " + why + " (further failures of this kind are not logged)");
  }

  // Whether the row of key holds this value already (floats bit for bit: NaN and -0 included).
  bool Holds(const std::string& key, Kind kind, const void* value) const {
    auto it = rows.find(key);
    if (it == rows.end() || it->second.kind != static_cast<int>(kind)) return false;
    const Entry& e = it->second;
    switch (kind) {
      case Kind::Int: return e.i == *static_cast<const int*>(value);
      case Kind::Float: return std::memcmp(&e.f, value, sizeof e.f) == 0;
      case Kind::String: return e.s == *static_cast<const std::string*>(value);
    }
    return false;
  }

  void Write(const std::string& key, Kind kind, const void* value) {
    Locked lock(*this);
    if (!Ready("Set")) return;
    // The rows are what the file holds: a write of the same value would commit nothing new.
    if (Holds(key, kind, value)) return;
    sqlite3_stmt* s = c.set;
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 2, static_cast<int>(kind));
    switch (kind) {
      case Kind::Int: sqlite3_bind_int(s, 3, *static_cast<const int*>(value)); break;
      case Kind::Float: {
        float f = *static_cast<const float*>(value);
        // SQLite turns NaN into NULL; NULL in a float row reads back as NaN.
        if (std::isnan(f)) sqlite3_bind_null(s, 3);
        else sqlite3_bind_double(s, 3, static_cast<double>(f));
        break;
      }
      case Kind::String: {
        const auto* str = static_cast<const std::string*>(value);
        sqlite3_bind_text(s, 3, str->data(), static_cast<int>(str->size()), SQLITE_STATIC);
        break;
      }
    }
    bool ok = StepWrite(s);
    if (!ok) Failed("write", key);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (!ok) return;
    Entry e;
    e.kind = static_cast<int>(kind);
    switch (kind) {
      case Kind::Int: e.i = *static_cast<const int*>(value); break;
      case Kind::Float: e.f = *static_cast<const float*>(value); break;
      case Kind::String: e.s = *static_cast<const std::string*>(value); break;
    }
    rows.insert_or_assign(key, std::move(e));
  }

  // The write-ahead log's pages after a commit: past the size SQLite would fold it back at, a
  // checkpoint is queued for the flushing thread (one at a time).
  static constexpr int kCheckpointPages = 1000;
  std::atomic<bool> checkpointQueued{false}, checkpointAgain{false};
  static int OnCommit(void*, sqlite3*, const char*, int pages);
  void QueueCheckpoint();
  static std::string RewindStatement(sqlite3* db);

  // Runs fn(entry) on the row of key when it holds the wanted kind; false otherwise.
  template <typename Fn>
  bool Read(const std::string& key, Kind want, Fn&& fn) {
    Locked lock(*this);
    if (!c.db) return false;
    auto it = rows.find(key);
    if (it == rows.end() || it->second.kind != static_cast<int>(want)) return false;
    fn(it->second);
    return true;
  }
};

Store& S();

int Store::OnCommit(void*, sqlite3*, const char*, int pages) {
  if (pages >= kCheckpointPages) S().QueueCheckpoint();
  return SQLITE_OK;
}

// On a connection of its own: a passive checkpoint never holds up the game's commits. A request
// made while one runs is not lost: the running job goes round once more.
void Store::QueueCheckpoint() {
  if (file.empty()) return;
  checkpointAgain = true;
  if (checkpointQueued.exchange(true)) return;
  std::filesystem::path f = file;
  platform::RunInBackground([this, f] {
    for (;;) {
      while (checkpointAgain.exchange(false)) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
          sqlite3_busy_timeout(db, 100);
          // Read first, so that the rewind can follow the checkpoint at once. As statements, so the
          // new connection reads the file first and finds it in WAL mode (the plain checkpoint call
          // on an unread connection does nothing).
          std::string rewind = RewindStatement(db);
          sqlite3_stmt* ck = nullptr;
          bool whole = false;
          if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(PASSIVE)", -1, &ck, nullptr) == SQLITE_OK &&
              sqlite3_step(ck) == SQLITE_ROW)
            whole = sqlite3_column_int(ck, 1) > 0 && sqlite3_column_int(ck, 2) == sqlite3_column_int(ck, 1);
          uint64_t writesAfter = writes;
          sqlite3_finalize(ck);
          // With every frame in the main file, the next write starts the log over and syncs its new
          // header first: done here, by a write that leaves the file's content as it is, it does not
          // sync inside one of the game's commits. A write of the game's since then has done it.
#ifndef __EMSCRIPTEN__  // there the job runs at once, maybe inside a commit holding walMu
          if (whole && !rewind.empty()) {
            std::lock_guard w(walMu);
            if (writes == writesAfter) sqlite3_exec(db, rewind.c_str(), nullptr, nullptr, nullptr);
          }
#else
          (void)whole;
          (void)writesAfter;
#endif
        }
        sqlite3_close_v2(db);
      }
      checkpointQueued = false;
      // A request between the last look and the line above: take it here.
      if (!checkpointAgain || checkpointQueued.exchange(true)) break;
    }
  });
}

// The statement that sets the file's user version to itself ("" when it cannot be read): a write
// that changes no content. Committed as the game commits (no sync but a new log header's, no
// checkpoint of its own), for the game's writes may wait for it.
std::string Store::RewindStatement(sqlite3* db) {
  sqlite3_wal_autocheckpoint(db, 0);
  if (sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return "";
  sqlite3_stmt* get = nullptr;
  std::string set;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &get, nullptr) == SQLITE_OK && sqlite3_step(get) == SQLITE_ROW)
    set = "PRAGMA user_version=" + std::to_string(sqlite3_column_int(get, 0));
  sqlite3_finalize(get);
  return set;
}

Locked::Locked(Store& s) : s_(s) { s_.mu.lock(); }

Locked::~Locked() {
  auto msgs = std::move(s_.pending);
  s_.pending.clear();
  s_.mu.unlock();
  for (auto& [type, msg] : msgs) Log::Write(type, msg);
}

Store& S() { return Store::Get(); }

bool Exec(sqlite3* db, const char* sql, std::string* err) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *err = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return false;
}

}  // namespace

bool Prefs::Open(const std::filesystem::path& dbFile, std::string* error) {
  // The new store is made complete before it replaces the one in use, so a failed Open changes nothing.
  Conn c;
  std::string err;
  auto fail = [&](const std::string& why) {
    c.Close();
    if (error) *error = "cannot open the settings store " + dbFile.string() + ": " + why;
    return false;
  };

  // Create the file ourselves so that it is private from the first byte; SQLite gives its -wal and
  // -shm files the same mode as the database file.
  // A planted symbolic link (the store or its -wal/-shm files) is refused, never followed.
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat ls {};
    std::string side = dbFile.string() + suffix;
    if (::lstat(side.c_str(), &ls) == 0 && !S_ISREG(ls.st_mode)) return fail(side + " is not a regular file");
  }
  int fd = ::open(dbFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno));
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (sb.st_uid == ::geteuid() && (sb.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);

  int rc = sqlite3_open_v2(dbFile.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) return fail(c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(c.db, 1);
  // Another process holding the store must not stall a frame: a short wait, then the write fails
  // (once in the log). The data directory's lock keeps a second game away.
  sqlite3_busy_timeout(c.db, kBusyWaitMs);

  // Every committed write marks the data directory changed (the browser build then saves it).
  sqlite3_commit_hook(c.db, [](void*) { platform::MarkDataChanged(); return 0; }, nullptr);
  // journal_mode answers with the mode in force; anything but "wal" means no crash safety as designed.
  sqlite3_stmt* jm = nullptr;
  if (sqlite3_prepare_v2(c.db, "PRAGMA journal_mode=WAL", -1, &jm, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(c.db));
  std::string mode;
  if (sqlite3_step(jm) == SQLITE_ROW && sqlite3_column_text(jm, 0))
    mode = reinterpret_cast<const char*>(sqlite3_column_text(jm, 0));
  sqlite3_finalize(jm);
  if (mode != "wal") return fail(mode.empty() ? sqlite3_errmsg(c.db) : "journal mode " + mode + " instead of wal");

  // Commits reach the operating system at once (a crash of the game keeps them); the disk flush
  // comes with the write-ahead log's checkpoints, which run on the flushing thread rather than
  // inside whichever commit fills the log.
  sqlite3_wal_autocheckpoint(c.db, 0);
  sqlite3_wal_hook(c.db, &Store::OnCommit, nullptr);
  if (!Exec(c.db, "PRAGMA synchronous=NORMAL", &err) ||
      !Exec(c.db,
            "CREATE TABLE IF NOT EXISTS prefs("
            " key TEXT PRIMARY KEY NOT NULL,"
            " type INTEGER NOT NULL,"
            " value) WITHOUT ROWID",
            &err))
    return fail(err);

  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } stmts[] = {
      {&c.set,
       "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
       "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value"},
      {&c.del, "DELETE FROM prefs WHERE key = ?1"},
      {&c.delAll, "DELETE FROM prefs"},
      {&c.all, "SELECT key, type, value FROM prefs ORDER BY key"},
  };
  for (auto& s : stmts)
    if (sqlite3_prepare_v3(c.db, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) != SQLITE_OK)
      return fail(sqlite3_errmsg(c.db));

  std::unordered_map<std::string, Entry> rows;
  while ((rc = sqlite3_step(c.all)) == SQLITE_ROW) {
    const void* k = sqlite3_column_blob(c.all, 0);
    std::string key = k ? std::string(static_cast<const char*>(k), sqlite3_column_bytes(c.all, 0)) : "";
    rows.insert_or_assign(std::move(key), EntryOf(c.all, 1));
  }
  if (rc != SQLITE_DONE) {
    err = sqlite3_errmsg(c.db);
    sqlite3_reset(c.all);
    return fail(err);
  }
  sqlite3_reset(c.all);

  platform::WaitForBackgroundSyncs();  // a checkpoint of the store in use ends first
  Store& st = S();
  Locked lock(st);
  st.c.Close();
  st.c = c;
  st.rows = std::move(rows);
  st.file = dbFile;
  st.warnedClosed = false;
  st.failedKinds.clear();
  return true;
}

void Prefs::Close() {
  platform::WaitForBackgroundSyncs();
  Store& st = S();
  Locked lock(st);
  st.c.Close();
  st.rows.clear();
}

bool Prefs::IsOpen() {
  Store& st = S();
  Locked lock(st);
  return st.c.db != nullptr;
}

int Prefs::GetInt(const std::string& key, int def) {
  int v = def;
  S().Read(key, Kind::Int, [&](const Entry& e) { v = e.i; });
  return v;
}

float Prefs::GetFloat(const std::string& key, float def) {
  float v = def;
  S().Read(key, Kind::Float, [&](const Entry& e) { v = e.f; });
  return v;
}

std::string Prefs::GetString(const std::string& key, const std::string& def) {
  std::string v = def;
  S().Read(key, Kind::String, [&](const Entry& e) { v = e.s; });
  return v;
}

// What the game stores is part of the state a replay compares.
void Prefs::SetInt(const std::string& key, int v) {
  replay::Mix("i" + key + "=" + std::to_string(v));
  S().Write(key, Kind::Int, &v);
}
void Prefs::SetFloat(const std::string& key, float v) {
  replay::Mix("f" + key + "=" + std::string(reinterpret_cast<const char*>(&v), sizeof v));
  S().Write(key, Kind::Float, &v);
}
void Prefs::SetString(const std::string& key, const std::string& v) {
  replay::Mix("s" + key + "=" + v);
  S().Write(key, Kind::String, &v);
}

bool Prefs::HasKey(const std::string& key) {
  Store& st = S();
  Locked lock(st);
  return st.c.db && st.rows.count(key) > 0;
}

void Prefs::DeleteKey(const std::string& key) {
  replay::Mix("d" + key);
  Store& st = S();
  Locked lock(st);
  if (!st.Ready("DeleteKey")) return;
  sqlite3_bind_text(st.c.del, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  bool ok = st.StepWrite(st.c.del);
  if (!ok)
    st.Failed("delete", key);
  else
    st.rows.erase(key);
  sqlite3_reset(st.c.del);
  sqlite3_clear_bindings(st.c.del);
}

void Prefs::DeleteAll() {
  replay::Mix("D");
  Store& st = S();
  Locked lock(st);
  if (!st.Ready("DeleteAll")) return;
  bool ok = st.StepWrite(st.c.delAll);
  if (!ok)
    st.Failed("delete", "*");
  else
    st.rows.clear();
  sqlite3_reset(st.c.delAll);
}

void Prefs::Save() {}

void Prefs::Flush() {
  Store& st = S();
  std::lock_guard lock(st.mu);
  if (st.c.db) st.QueueCheckpoint();
}

nlohmann::json Prefs::Dump() {
  Store& st = S();
  Locked lock(st);
  nlohmann::json out = nlohmann::json::object();
  if (!st.c.db) return out;
  sqlite3_stmt* s = st.c.all;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const void* k = sqlite3_column_blob(s, 0);
    std::string key = k ? std::string(static_cast<const char*>(k), sqlite3_column_bytes(s, 0)) : "";
    auto kind = static_cast<Kind>(sqlite3_column_int(s, 1));
    nlohmann::json value;
    switch (kind) {
      case Kind::Int: value = sqlite3_column_int(s, 2); break;
      case Kind::Float:
        if (sqlite3_column_type(s, 2) == SQLITE_NULL) value = nullptr;
        else value = static_cast<float>(sqlite3_column_double(s, 2));
        break;
      case Kind::String: {
        const void* p = sqlite3_column_blob(s, 2);
        value = utf8::Sanitize(p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(s, 2)) : "");
        break;
      }
      default: continue;  // a row this version does not know
    }
    out[utf8::Sanitize(key)] = {{"type", KindName(kind)}, {"value", std::move(value)}};
  }
  if (rc != SQLITE_DONE) st.Failed("listing", "*");
  sqlite3_reset(s);
  return out;
}

}  // namespace qf
