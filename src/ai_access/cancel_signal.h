// The cancel signal of a connection attempt: a single-value boolean watch channel. The state
// keeps the sending end, the attempt the receiving end; a cancel stores true, and dropping the
// sending end also wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "support/http.h"

namespace tallowby::ai_access {

class CancelReceiver;

class CancelSender {
 public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&&) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();

  // A fresh channel holding false.
  static std::pair<CancelSender, CancelReceiver> channel();

  void send(bool value);
  // Whether `receiver` listens to this sender.
  bool feeds(const CancelReceiver& receiver) const;

 private:
  struct Shared;
  explicit CancelSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void drop();
  std::shared_ptr<Shared> shared_;
  friend class CancelReceiver;
};

class CancelReceiver {
 public:
  // True once true was sent or the sending end is gone.
  bool cancelled() const;
  // Blocks for `d` or until cancelled; true when cancelled.
  bool wait_for(std::chrono::steady_clock::duration d) const;

  // While subscribed, a cancel also stops the canceller's transfer.
  void subscribe(support::http::Canceller& canceller) const;
  void unsubscribe(support::http::Canceller& canceller) const;

 private:
  friend class CancelSender;
  explicit CancelReceiver(std::shared_ptr<CancelSender::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<CancelSender::Shared> shared_;
};

}  // namespace tallowby::ai_access
