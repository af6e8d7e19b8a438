#include "support/sqlite.h"

#include <cstdint>

namespace tallowby::support::sqlite {

namespace {

// A connection that finds the file locked looks again this often. SQLite's own timeout sleeps
// longer the longer it waits (up to 100 ms at a time), so a waiter keeps missing a lock that
// another writer frees and takes again within a few milliseconds.
constexpr int kBusyPollMs = 2;

// The handler's state is the timeout itself: each look costs one poll's sleep, so the attempts
// made tell how long the wait has been (at least; a sleep can run over).
int wait_while_busy(void* timeout_ms, int attempts) {
  const auto timeout = reinterpret_cast<std::intptr_t>(timeout_ms);
  if (static_cast<std::intptr_t>(attempts) * kBusyPollMs >= timeout) return 0;
  sqlite3_sleep(kBusyPollMs);
  return 1;
}

}  // namespace

Result<Database> Database::open(const std::string& path, int busy_timeout_ms) {
  // SQLite counts every allocation under one process-wide lock unless told not to, and this
  // build has no lookaside memory, so connections read on several threads at once queued on it.
  // Configuration is only possible before SQLite starts; a later call changes nothing.
  static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)uncounted;
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail("could not open database " + path + ": " + message);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_handler(raw, &wait_while_busy, reinterpret_cast<void*>(static_cast<std::intptr_t>(busy_timeout_ms)));
  // The file may come from anywhere (a planted or copied one): what its schema holds must never
  // run code of its own, write to the full-text tables' innards or corrupt the file on purpose.
  int applied = 0;
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK || applied != 1 ||
      sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK || applied != 0) {
    return fail("could not open database " + path + ": the connection could not be made defensive");
  }
  // What is deleted is overwritten with zeros, in its page and in pages given back to the file,
  // so a deleted clip's text cannot be read from the file afterwards.
  if (const int secure = sqlite3_exec(raw, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr); secure != SQLITE_OK) {
    return fail("could not open database " + path + ": " + sqlite3_errmsg(raw));
  }
  return db;
}

Status<> Database::exec(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw, db_.get());
  if (rc != SQLITE_OK) return fail(error_message());
  if (raw == nullptr) return fail("empty statement");
  return stmt;
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }
std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_.get()); }
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
bool Database::is_read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }
int Database::error_code() const { return sqlite3_extended_errcode(db_.get()) & 0xff; }
std::string Database::error_message() const { return sqlite3_errmsg(db_.get()); }

Statement& Statement::bind(int index, std::int64_t value) {
  binds_ok_ &= sqlite3_bind_int64(stmt_.get(), index, value) == SQLITE_OK;
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  binds_ok_ &= sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  binds_ok_ &= sqlite3_bind_null(stmt_.get(), index) == SQLITE_OK;
  return *this;
}

Statement& Statement::bind_pointer(int index, void* pointer, const char* type) {
  binds_ok_ &= sqlite3_bind_pointer(stmt_.get(), index, pointer, type, nullptr) == SQLITE_OK;
  return *this;
}

Step Statement::step() {
  // A statement with a value missing would run with NULL in its place.
  if (!binds_ok_) return Step::error;
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return Step::row;
  if (rc == SQLITE_DONE) return Step::done;
  return Step::error;
}

Status<> Statement::run() {
  if (!binds_ok_) return fail("could not bind statement values");
  for (;;) {
    switch (step()) {
      case Step::row:
        continue;
      case Step::done:
        return ok();
      case Step::error:
        return fail(error_message());
    }
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  binds_ok_ = true;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_.get(), col); }
std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

std::string Statement::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  const int size = sqlite3_column_bytes(stmt_.get(), col);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::string_view Statement::column_view(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  const int size = sqlite3_column_bytes(stmt_.get(), col);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::string> Statement::text_if_text(int col) const {
  if (column_type(col) != SQLITE_TEXT) return std::nullopt;
  return column_text(col);
}

std::optional<std::int64_t> Statement::int_if_integer(int col) const {
  if (column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return column_int64(col);
}

std::string Statement::error_message() const {
  if (!binds_ok_) return "could not bind statement values";
  return sqlite3_errmsg(db_);
}

Result<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  auto started = db.exec(kind == TransactionKind::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!started) return fail(started.error());
  return Transaction(db.db_.get());
}

Status<> Transaction::commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  open_ = false;
  return ok();
}

Transaction::~Transaction() {
  if (open_ && sqlite3_get_autocommit(db_) == 0) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tallowby::support::sqlite
