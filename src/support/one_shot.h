// A channel that carries at most one value from any thread to one awaiting task.
#pragma once

#include <memory>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "support/runtime.h"

namespace tallowby::support {

template <class T>
class OneShot {
 public:
  explicit OneShot(asio::any_io_executor ex) : channel_(std::make_shared<Channel>(ex, 1)) {}

  // Delivers the value; false when one was sent already or the receiver is gone.
  bool send(T value) const { return channel_->try_send(asio::error_code{}, std::move(value)); }

  // Ends the channel without a value; a waiting receive answers nullopt.
  void close() const { channel_->close(); }

  Task<std::optional<T>> receive() const {
    auto [ec, value] = co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
  std::shared_ptr<Channel> channel_;
};

}  // namespace tallowby::support
