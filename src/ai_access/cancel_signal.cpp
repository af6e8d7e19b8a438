/*
 * Implements the cancel channel as one mutex-guarded shared state held by a sender and its
 * receivers: a boolean, whether the sender still exists, a condition variable and a list of
 * subscribed cancellers. Each change made under the lock notifies the condition variable and calls
 * cancel on every subscribed canceller. A receiver reads cancelled once true was sent or once the
 * sender was dropped, by destruction or by being assigned over. The canceller list holds plain
 * pointers, so a subscriber has to unsubscribe before its canceller is destroyed.
 */
#include "ai_access/cancel_signal.h"

#include <algorithm>

namespace tallowby::ai_access {

struct CancelSender::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool value = false;
  bool sender_alive = true;
  std::vector<support::http::Canceller*> cancellers;

  // Must be called with the mutex held; the cancellers are called while it is still held.
  void wake_locked() {
    changed.notify_all();
    for (auto* c : cancellers) c->cancel();
  }
  bool cancelled_locked() const { return value || !sender_alive; }
};

std::pair<CancelSender, CancelReceiver> CancelSender::channel() {
  auto shared = std::make_shared<Shared>();
  return {CancelSender(shared), CancelReceiver(shared)};
}

// Assigning over a sender first drops its old channel, so the receivers of that channel read
// cancelled.
CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    drop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

CancelSender::~CancelSender() { drop(); }

void CancelSender::drop() {
  // A moved-from sender has no shared state and drops nothing.
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->sender_alive = false;
  shared_->wake_locked();
  // The receiver keeps the channel alive on its own.
}

void CancelSender::send(bool value) {
  std::lock_guard lock(shared_->mutex);
  // Sending the current value again wakes no one and stops no transfer.
  if (shared_->value == value) return;
  shared_->value = value;
  shared_->wake_locked();
}

bool CancelSender::feeds(const CancelReceiver& receiver) const { return shared_ && shared_ == receiver.shared_; }

bool CancelReceiver::cancelled() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->cancelled_locked();
}

bool CancelReceiver::wait_for(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(shared_->mutex);
  // The predicate is checked again after each wake-up; at timeout the result is whatever
  // cancelled_locked reads then.
  return shared_->changed.wait_for(lock, d, [this] { return shared_->cancelled_locked(); });
}

void CancelReceiver::subscribe(support::http::Canceller& canceller) const {
  std::lock_guard lock(shared_->mutex);
  shared_->cancellers.push_back(&canceller);
  // A canceller subscribed after the cancel is stopped at once, so a late subscriber still sees
  // the cancel.
  if (shared_->cancelled_locked()) canceller.cancel();
}

void CancelReceiver::unsubscribe(support::http::Canceller& canceller) const {
  std::lock_guard lock(shared_->mutex);
  auto& list = shared_->cancellers;
  list.erase(std::remove(list.begin(), list.end(), &canceller), list.end());
}

}  // namespace tallowby::ai_access
