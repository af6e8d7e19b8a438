// The core's HTTP client for a command-line start: libcurl and the libraries behind it load
// with the first client built.
#include "platform/linux/lazy/loaded_module.h"
#include "platform/linux/module_tables.h"
#include "support/http.h"

namespace tallowby::support::http {

using platform::linux_os::HttpModule;
using platform::linux_os::module_table;

void Canceller::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(mutex_);
  // Only a transfer of the loaded module attaches a handle.
  if (multi_ != nullptr) module_table<HttpModule>().wake(multi_);
}

struct Client::Handles {
  std::unique_ptr<platform::linux_os::HttpSession> session;
};

Client::Client(std::unique_ptr<Handles> handles, std::chrono::milliseconds timeout)
    : handles_(std::move(handles)), timeout_(timeout) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client, FailureKind> Client::build(std::chrono::milliseconds total_timeout) {
  auto session = module_table<HttpModule>().build(total_timeout);
  if (!session) return fail(session.error());
  return Client(std::make_unique<Handles>(Handles{std::move(*session)}), total_timeout);
}

Result<Response, FailureKind> Client::send(const Request& request, BodyLimits limits, Canceller* canceller) {
  return handles_->session->send(request, limits, canceller);
}

}  // namespace tallowby::support::http
