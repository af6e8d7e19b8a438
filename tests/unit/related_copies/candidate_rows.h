// Candidates scored as the search scores them: rows of a table in memory, read back in id order
// with the candidate query's columns.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "library/related/clip_features.h"
#include "library/related/related_copies.h"
#include "support/sqlite.h"

namespace tallowby::testing {

// Holds one in-memory database with a single candidates table. Each score call replaces the
// table's rows and hands score_candidate_rows a query over them, so tests can score hand-built
// candidates without a library.
class CandidateRows {
 public:
  // With `kept_features`, each row also carries its clip's feature count as the library keeps it.
  explicit CandidateRows(bool kept_features = false) : db_(open()), kept_features_(kept_features) {}

  // Rows are deleted first, so one object can score several candidate lists in turn. The select
  // orders by id, as the search reads rows. processors, best and start pass through unchanged,
  // with an empty argument between best and start.
  library::ScoringRun score(const library::RelatedCandidate& seed,
                            const std::vector<library::RelatedCandidate>& candidates, unsigned processors,
                            std::size_t best = 0, const library::ThreadStart& start = {}) {
    EXPECT_TRUE(db_.exec("DELETE FROM candidates"));
    auto insert = db_.prepare("INSERT INTO candidates VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    EXPECT_TRUE(insert) << insert.error();
    for (const library::RelatedCandidate& c : candidates) {
      insert->reset();
      insert->bind(1, c.id).bind(2, c.path).bind(3, c.content).bind(4, c.mtime);
      insert->bind(5, c.source_app).bind(6, c.window_title).bind(7, c.source_url);
      insert->bind(8, std::int64_t{c.duplicate_of_seed ? 1 : 0});
      // feature_count stays NULL unless the object keeps features and distinct_feature_count gives
      // a value for the content.
      const auto count = kept_features_ ? library::distinct_feature_count(c.content) : std::nullopt;
      if (count) {
        insert->bind(9, static_cast<std::int64_t>(*count));
      } else {
        insert->bind_null(9);
      }
      EXPECT_TRUE(insert->run()) << c.id;
    }
    auto query = db_.prepare("SELECT * FROM candidates ORDER BY id ASC");
    EXPECT_TRUE(query) << query.error();
    return library::score_candidate_rows(*query, library::view_of(seed), processors, best, {}, start);
  }

 private:
  // The column order must match the nine insert placeholders in score, which bind in this same
  // order.
  static support::sqlite::Database open() {
    auto db = support::sqlite::Database::open(":memory:", 0);
    EXPECT_TRUE(db) << db.error();
    EXPECT_TRUE(
        db->exec("CREATE TABLE candidates (id INTEGER PRIMARY KEY, path TEXT, content TEXT, mtime INTEGER, "
                 "source_app TEXT, window_title TEXT, source_url TEXT, duplicate_of_seed INTEGER, "
                 "feature_count INTEGER)"));
    return std::move(*db);
  }

  support::sqlite::Database db_;
  bool kept_features_;
};

}  // namespace tallowby::testing
