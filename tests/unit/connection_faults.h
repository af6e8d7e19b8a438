// Faults put into every SQLite connection the process opens while a ConnectionFaults lives: its
// statements (TEMP triggers that refuse a write, say) run in each new connection and stay there,
// never in the file, which the library therefore still recognises as its own.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <utility>

namespace tallowby::testing {

class ConnectionFaults {
 public:
  explicit ConnectionFaults(std::string sql) {
    {
      std::lock_guard lock(mutex());
      statements() = std::move(sql);
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~ConnectionFaults() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    std::lock_guard lock(mutex());
    statements().clear();
  }
  ConnectionFaults(const ConnectionFaults&) = delete;
  ConnectionFaults& operator=(const ConnectionFaults&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& statements() {
    static std::string sql;
    return sql;
  }
  // A connection to a file without the tables the statements name simply goes without them.
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    std::string sql;
    {
      std::lock_guard lock(mutex());
      sql = statements();
    }
    if (!sql.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The open fails on an error left behind by an extension: clear it.
      sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr);
    }
    return SQLITE_OK;
  }
};

}  // namespace tallowby::testing
