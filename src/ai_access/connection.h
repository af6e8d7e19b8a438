// Connecting the desktop to the service (browser sign-in proven by a verifier and its challenge,
// ending with a stored credential), cancelling that, and the status and revoke calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_access/cancel_signal.h"
#include "ai_access/errors.h"
#include "ai_access/responses.h"
#include "ai_access/service_access.h"
#include "platform/digests.h"
#include "platform/opener.h"
#include "platform/secret_store.h"
#include "platform/system.h"
#include "support/crypto.h"
#include "support/runtime.h"

namespace tallowby::ai_access {

// The managed state: at most one connection attempt runs at a time.
struct AiAccessState {
  std::mutex mutex;
  std::optional<CancelSender> cancel_signal;  // the running attempt's sending end
  std::atomic<bool> connecting{false};
};

// Held by a running attempt; its release ends the attempt.
class AttemptGuard {
 public:
  AttemptGuard(AiAccessState& state, CancelReceiver receiver) : state_(&state), receiver_(std::move(receiver)) {}
  AttemptGuard(AttemptGuard&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), receiver_(std::move(other.receiver_)) {}
  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;
  AttemptGuard& operator=(AttemptGuard&&) = delete;
  ~AttemptGuard();

  const CancelReceiver& receiver() const { return receiver_; }

 private:
  AiAccessState* state_;
  CancelReceiver receiver_;
};

AiResult<AttemptGuard> begin_connection_attempt(AiAccessState& state);
// Clears the state only while it is still this attempt's: a newer attempt's signal and flag stay.
void end_connection_attempt(AiAccessState& state, const CancelReceiver& own);
AiStatus check_connection_cancelled(const CancelReceiver& receiver);
AiStatus store_connection_credential(AiAccessState& state, platform::SecretStore& store,
                                     std::string_view credential, const CancelReceiver& receiver);
bool cancel_ai_access_connection(AiAccessState& state);

struct ConnectionVerifier {
  support::SecureString verifier;  // 43 base64url characters
  std::string challenge;           // base64url of the verifier's SHA-256
};
// `service_unavailable` when the random generator fails, before anything is sent.
AiResult<ConnectionVerifier> new_connection_verifier(platform::System& system, const platform::Digests& digests);

std::string local_device_name(const platform::System& system);
std::string clean_device_name(std::string_view name);
AiResult<std::chrono::seconds> poll_interval_from_seconds(std::uint64_t seconds);
// Checks the link against the service's origin and path, then opens it.
AiStatus check_verification_url(std::string_view text, const ServiceConfig& service, platform::Opener& opener);
AiAccessError map_exchange_error(const std::optional<std::string>& code);

support::Task<AiResult<ConnectionResult>> connect_ai_access(ServiceAccess access, AiAccessState& state,
                                                            platform::Opener& opener);
support::Task<AiResult<ConnectionResult>> get_ai_access_connection_status(ServiceAccess access);
support::Task<AiResult<DisconnectResult>> disconnect_ai_access(ServiceAccess access);

}  // namespace tallowby::ai_access
