// Scoring is pure: each thread scores read-only candidates into its own list, and the only lock is
// the one batches of candidates pass through on their way from the reader.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "library/related/related_internals.h"

namespace tallowby::library {

namespace {

// Rows of candidates on their way from the reading thread to a scoring thread, their texts side
// by side. The texts are never grown past their first size while rows point into them.
struct CandidateBatch {
  std::string texts;
  std::vector<CandidateView> rows;
};

constexpr std::size_t kBatchTextBytes = std::size_t{256} << 10;
constexpr std::size_t kBatchesPerThread = 3;

// The kept candidates of one scoring thread: all of them, or only the best `bound` in a heap
// whose top is the worst held.
class KeptSet {
 public:
  explicit KeptSet(std::size_t bound) : bound_(bound) {}
  void add(const KeptCandidate& kept) {
    ++count_;
    if (bound_ == 0 || held_.size() < bound_) {
      held_.push_back(kept);
      if (bound_ != 0) std::push_heap(held_.begin(), held_.end(), ranks_before);
      return;
    }
    if (!ranks_before(kept, held_.front())) return;
    std::pop_heap(held_.begin(), held_.end(), ranks_before);
    held_.back() = kept;
    std::push_heap(held_.begin(), held_.end(), ranks_before);
  }
  std::size_t count() const { return count_; }
  std::vector<KeptCandidate>& held() { return held_; }

 private:
  std::size_t bound_;
  std::size_t count_ = 0;
  std::vector<KeptCandidate> held_;
};

// Scores candidates while they are read: a few batches go round between the reader and the
// scoring threads. Holding every candidate's text first would cost a library's worth of fresh
// memory, which takes longer to fault in than the scoring itself, and scoring would wait for the
// last row.
class ScoringPipeline {
 public:
  // A thread that cannot be started stops those started before it, which would otherwise wait
  // for batches forever and the search with them.
  ScoringPipeline(const SeedFacts& facts, std::size_t threads, std::size_t best, const ThreadStart& start)
      : facts_(facts), best_(best), results_(threads, KeptSet(best)) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      auto body = [this, i] { work(i); };
      if (!start) {
        try {
          workers_.emplace_back(body);
        } catch (const std::system_error& e) {
          stop();
          throw std::runtime_error(std::generic_category().message(e.code().value()));
        }
        continue;
      }
      auto started = start(body);
      if (!started) {
        stop();
        throw std::runtime_error(started.error());
      }
      workers_.push_back(std::move(*started));
    }
  }
  ScoringPipeline(const ScoringPipeline&) = delete;
  ScoringPipeline& operator=(const ScoringPipeline&) = delete;
  ~ScoringPipeline() { stop(); }

  // Takes a copy of a row whose views are valid only until the statement's next step.
  void add(const CandidateView& row) {
    std::size_t bytes = row.path.size() + row.content.size();
    for (const auto& text : {row.source_app, row.window_title, row.source_url}) bytes += text ? text->size() : 0;
    if (current_ && current_->texts.size() + bytes > current_->texts.capacity()) send_current();
    if (!current_) {
      current_ = take_free_batch();
      // A batch still empty may grow: no row points into it yet.
      current_->texts.reserve(std::max(kBatchTextBytes, bytes));
    }
    CandidateBatch& batch = *current_;
    auto keep = [&batch](std::string_view text) {
      const std::size_t at = batch.texts.size();
      batch.texts.append(text);
      return std::string_view(batch.texts.data() + at, text.size());
    };
    CandidateView copy = row;
    copy.path = keep(row.path);
    copy.content = keep(row.content);
    for (auto* text : {&copy.source_app, &copy.window_title, &copy.source_url}) {
      if (*text) *text = keep(**text);
    }
    batch.rows.push_back(copy);
  }

  // Scores what is left and ends the threads: the kept candidates, ranked.
  ScoringRun finish() {
    if (current_ && !current_->rows.empty()) send_current();
    stop();
    for (const auto& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
    ScoringRun run;
    for (KeptSet& part : results_) {
      run.kept_count += part.count();
      run.kept.insert(run.kept.end(), part.held().begin(), part.held().end());
      part.held() = {};
    }
    std::sort(run.kept.begin(), run.kept.end(), ranks_before);
    if (best_ != 0 && run.kept.size() > best_) run.kept.resize(best_);
    return run;
  }

 private:
  void send_current() {
    {
      const std::lock_guard lock(lock_);
      full_.push_back(std::move(current_));
    }
    ready_.notify_one();
  }

  std::unique_ptr<CandidateBatch> take_free_batch() {
    std::unique_lock lock(lock_);
    if (free_.empty() && made_ < workers_.size() * kBatchesPerThread) {
      ++made_;
      return std::make_unique<CandidateBatch>();
    }
    freed_.wait(lock, [this] { return !free_.empty(); });
    auto batch = std::move(free_.back());
    free_.pop_back();
    return batch;
  }

  void work(std::size_t index) {
    ScoringScratch scratch(facts_.features);  // this thread's, sized once for the longest text scoring looks at
    reserve_text_features(scratch.features, kScoredContentChars * 4);
    for (;;) {
      std::unique_ptr<CandidateBatch> batch;
      {
        std::unique_lock lock(lock_);
        ready_.wait(lock, [this] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        batch = std::move(full_.front());
        full_.pop_front();
      }
      // A failure is kept for the reader; the batch still goes back, so that reading never waits
      // for a batch that no thread will free.
      try {
        if (!failures_[index]) {
          for (const CandidateView& row : batch->rows) {
            if (auto scored = score_pair(facts_, row, scratch)) results_[index].add(*scored);
          }
        }
      } catch (...) {
        failures_[index] = std::current_exception();
      }
      batch->texts.clear();
      batch->rows.clear();
      {
        const std::lock_guard lock(lock_);
        free_.push_back(std::move(batch));
      }
      freed_.notify_one();
    }
  }

  void stop() {
    {
      const std::lock_guard lock(lock_);
      done_ = true;
    }
    ready_.notify_all();
    workers_.clear();  // joins every thread
  }

  const SeedFacts& facts_;
  std::size_t best_;
  std::vector<KeptSet> results_;
  std::vector<std::exception_ptr> failures_ = std::vector<std::exception_ptr>(results_.size());
  std::mutex lock_;
  std::condition_variable ready_;  // a full batch, or the end
  std::condition_variable freed_;  // a batch back from scoring
  std::deque<std::unique_ptr<CandidateBatch>> full_;
  std::vector<std::unique_ptr<CandidateBatch>> free_;
  std::size_t made_ = 0;
  bool done_ = false;
  std::unique_ptr<CandidateBatch> current_;
  std::vector<std::jthread> workers_;  // last, so that threads end before what they use goes
};

}  // namespace

ThreadStart thread_start_of(const platform::System& system) {
  return [&system](std::function<void()> body) { return system.start_thread(std::move(body)); };
}

ScoringRun score_candidate_rows(sqlite::Statement& query, const CandidateView& seed, unsigned processors,
                                std::size_t best, std::string_view watched_path, const ThreadStart& start) {
  TextFeatures seed_features = text_features(seed.content);
  seed_features.grams.take_filter();
  const SeedFacts facts{seed, seed_features, url_host(seed.source_url)};
  ScoringPipeline pipeline(facts, std::clamp(processors, 1u, kMaxScoringThreads), best, start);
  bool saw_watched_path = false;
  while (query.step() == sqlite::Step::row) {
    const auto c = candidate_row_view(query);
    if (!c) continue;
    saw_watched_path |= c->path == watched_path;
    pipeline.add(*c);
  }
  ScoringRun run = pipeline.finish();
  run.saw_watched_path = saw_watched_path;
  return run;
}

}  // namespace tallowby::library
