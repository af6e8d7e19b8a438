#include "support/sqlite.h"

#include <gtest/gtest.h>

namespace tallowby::support::sqlite {
namespace {

std::int64_t count_rows(Database& db) {
  auto count = db.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(count.ok());
  EXPECT_EQ(count->step(), Step::row);
  return count->column_int64(0);
}

// A value that could not be bound must not be replaced by NULL: neither way of running the
// statement may write the row.
TEST(SqliteStatement, AFailedBindStopsTheStatement) {
  auto db = Database::open(":memory:", 5000);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("CREATE TABLE t (a TEXT, b TEXT)").ok());
  for (const bool by_step : {true, false}) {
    auto insert = db->prepare("INSERT INTO t (a, b) VALUES (?1, ?2)");
    ASSERT_TRUE(insert.ok());
    insert->bind(1, "kept").bind(3, "no such parameter");
    EXPECT_FALSE(insert->binds_ok());
    if (by_step) {
      EXPECT_EQ(insert->step(), Step::error);
      EXPECT_EQ(insert->error_message(), "could not bind statement values");
    } else {
      EXPECT_FALSE(insert->run().ok());
    }
    EXPECT_EQ(count_rows(*db), 0) << (by_step ? "step" : "run");
  }
}

}  // namespace
}  // namespace tallowby::support::sqlite
