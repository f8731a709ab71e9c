#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// What the store needs of a database: connections that run statements (prepared once per
// connection) inside short transactions. Two backends: SQLite (a connection per thread) and
// PostgreSQL (a pool). The store's rules are written once, against this.
namespace qfserver::sql {

struct Value {
  bool text = false;
  int64_t i = 0;
  std::string s;
  Value(int64_t v) : i(v) {}
  Value(int v) : i(v) {}
  Value(size_t v) : i(static_cast<int64_t>(v)) {}
  Value(std::string v) : text(true), s(std::move(v)) {}
  Value(const char* v) : text(true), s(v) {}
};

struct Rows {
  bool ok = true;         // false: the statement failed (a constraint, bad SQL); see error
  std::string error;
  int64_t changed = 0;    // rows an INSERT, UPDATE or DELETE touched
  std::vector<std::vector<std::string>> cells;  // NULL reads as ""
  size_t size() const { return cells.size(); }
  bool empty() const { return cells.empty(); }
  int64_t Int(size_t r, size_t c) const { return std::strtoll(cells[r][c].c_str(), nullptr, 10); }
  const std::string& Text(size_t r, size_t c) const { return cells[r][c]; }
};

// One connection, used by one operation at a time. A connection the database dropped makes every
// call throw StoreUnavailable.
class Conn {
 public:
  virtual ~Conn() = default;
  // `sql` has "?" placeholders. A trailing " FOR UPDATE" locks the rows read (PostgreSQL); SQLite,
  // whose write transaction already holds the whole database, drops it.
  virtual Rows Run(const std::string& sql, const std::vector<Value>& params) = 0;
  // Starts a write transaction (throws StoreUnavailable when it cannot).
  virtual void Begin() = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;
  // Serialises transactions that name the same key until they end (PostgreSQL: an advisory lock;
  // SQLite: nothing more is needed).
  virtual void LockKey(const std::string& key) = 0;
};

class Db {
 public:
  virtual ~Db() = default;
  // A connection for one operation; given back when the pointer goes.
  virtual std::shared_ptr<Conn> Acquire() = 0;
  // Brings the schema to `version`; refuses a database of a newer one. False and why on failure.
  virtual bool Migrate(int version, std::string* error) = 0;
};

std::unique_ptr<Db> OpenSqlite(const std::string& file, std::string* error);
std::unique_ptr<Db> OpenPostgres(const std::string& conninfo, int connections, std::string* error);

// Rolls back unless committed.
class Tx {
 public:
  explicit Tx(Conn& c) : c_(c) { c_.Begin(); }
  ~Tx() {
    if (!done_) {
      try {
        c_.Rollback();
      } catch (...) {
      }
    }
  }
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  bool Commit() {
    done_ = true;
    return c_.Commit();
  }

 private:
  Conn& c_;
  bool done_ = false;
};

}  // namespace qfserver::sql
