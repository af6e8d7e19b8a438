// RAII handles over SQLite: a connection and prepared statements with bound values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tallowby::support::sqlite {

class Statement;

class Database {
 public:
  // Opens read-write, creating the file; URI names, no mutex, extended result codes,
  // deleted content overwritten with zeros, and the busy timeout given.
  static Result<Database> open(const std::string& path, int busy_timeout_ms);

  // Runs one statement without results.
  Status<> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Rows changed by every statement since the connection opened.
  std::int64_t total_changes() const;
  // True between a BEGIN and the COMMIT or ROLLBACK that ends it (or the failure that did).
  bool in_transaction() const;
  // True when the main database was opened read-only (a file that cannot be written).
  bool is_read_only() const;
  // The primary result code of the last failure (SQLITE_ERROR, SQLITE_CORRUPT, ...).
  int error_code() const;
  std::string error_message() const;

 private:
  friend class Transaction;
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

enum class Step { row, done, error };

class Statement {
 public:
  // Binds are 1-based, as in SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind_null(int index);
  // Binds a pointer that only SQL functions asking for `type` can see (SQLite's pointer passing).
  Statement& bind_pointer(int index, void* pointer, const char* type);
  // True when every bind so far succeeded.
  bool binds_ok() const { return binds_ok_; }

  Step step();
  // Steps to the end; an error is a failure with SQLite's message.
  Status<> run();
  void reset();

  int column_count() const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  std::int64_t column_int64(int col) const;
  std::string column_text(int col) const;
  // The column's text in the statement's own memory, valid until the next step or reset.
  std::string_view column_view(int col) const;
  // Strict readers: nullopt when the storage class is not the one asked for.
  std::optional<std::string> text_if_text(int col) const;
  std::optional<std::int64_t> int_if_integer(int col) const;

  std::string error_message() const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_;
  bool binds_ok_ = true;
};

// A write transaction takes the write lock at its BEGIN; a read one (deferred) takes a snapshot
// at its first read and the lock only at its first write.
enum class TransactionKind { write, read };

// BEGIN ... COMMIT; going out of scope without a commit rolls back, unless a failure has already
// ended the transaction. It follows its connection when the Database is moved.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, TransactionKind kind = TransactionKind::write);
  Status<> commit();
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_), open_(other.open_) { other.open_ = false; }
  Transaction& operator=(Transaction&&) = delete;

 private:
  explicit Transaction(sqlite3* db) : db_(db), open_(true) {}
  sqlite3* db_;
  bool open_;
};

}  // namespace tallowby::support::sqlite
