// The connection attempt step by step, the attempt's share of AiAccessState, and the status and
// revoke calls. Every secret of an attempt sits in a wiping buffer, so each way out wipes it.
#include "ai_access/connection.h"

#include "ai_access/service.h"
#include "support/crypto.h"
#include "support/json_text.h"
#include "support/rfc3339.h"
#include "support/text.h"
#include "support/url.h"

namespace tallowby::ai_access {

using support::fail;
using support::SecureBuffer;
using support::SecureString;
using support::Task;

// --- the attempt and the shared state -------------------------------------------------------

AiResult<AttemptGuard> begin_connection_attempt(AiAccessState& state) {
  // Everything runs under state.mutex; the compare-exchange moves connecting from false to true,
  // so a second attempt gets connection_in_progress while one is running.
  std::lock_guard lock(state.mutex);
  bool expected = false;
  if (!state.connecting.compare_exchange_strong(expected, true)) return fail(connection_in_progress());
  // Each attempt gets a fresh channel: the state keeps the sender so cancel_ai_access_connection
  // can signal it, and the guard keeps the receiver.
  auto [sender, receiver] = CancelSender::channel();
  state.cancel_signal = std::move(sender);
  return AttemptGuard(state, std::move(receiver));
}

void end_connection_attempt(AiAccessState& state, const CancelReceiver& own) {
  // Declared before the lock guard, so it is destroyed after the lock is released, and the
  // sender's drop wakes its waiters and cancellers outside state.mutex.
  std::optional<CancelSender> dropped;
  std::lock_guard lock(state.mutex);
  // A successful store has already released the state, and a newer attempt may hold it now.
  if (!state.cancel_signal || !state.cancel_signal->feeds(own)) return;
  // Moving out of the optional leaves it holding a moved-from sender, which the reset then
  // destroys without effect.
  dropped = std::move(state.cancel_signal);
  state.cancel_signal.reset();
  // Clearing connecting lets the next attempt begin.
  state.connecting.store(false);
}

// A moved-from guard holds no state and ends nothing.
AttemptGuard::~AttemptGuard() {
  if (state_ != nullptr) end_connection_attempt(*state_, receiver_);
}

AiStatus check_connection_cancelled(const CancelReceiver& receiver) {
  if (receiver.cancelled()) return fail(connection_cancelled());
  return support::ok();
}

AiStatus store_connection_credential(AiAccessState& state, platform::SecretStore& store,
                                     std::string_view credential, const CancelReceiver& receiver) {
  std::lock_guard lock(state.mutex);
  // Under the lock a cancel either came first (nothing is stored) or finds `connecting` false.
  if (receiver.cancelled()) return fail(connection_cancelled());
  if (auto written = write_ai_access_credential(store, credential); !written) return written;
  // Resetting destroys this attempt's sender, so its receiver reads cancelled from here on; the
  // caller returns success without checking it again, and the guard's end call later finds no
  // sender and leaves the state alone.
  if (state.cancel_signal && state.cancel_signal->feeds(receiver)) state.cancel_signal.reset();
  state.connecting.store(false);
  return support::ok();
}

// Answers whether an attempt was running; send(true) wakes a poll wait early and stops any
// subscribed transfer.
bool cancel_ai_access_connection(AiAccessState& state) {
  std::lock_guard lock(state.mutex);
  const bool connecting = state.connecting.load();
  if (connecting && state.cancel_signal) state.cancel_signal->send(true);
  return connecting;
}

// --- values of an attempt ---------------------------------------------------------------------

AiResult<ConnectionVerifier> new_connection_verifier(platform::System& system, const platform::Digests& digests) {
  // The verifier is 32 random bytes in base64url, kept in a wiping string; the challenge is
  // base64url of the SHA-256 of that verifier text.
  constexpr std::size_t kVerifierBytes = 32;
  auto bytes = support::random_bytes(system, kVerifierBytes);
  if (!bytes) return fail(service_unavailable());
  ConnectionVerifier out;
  out.verifier = support::base64url_secure(
      std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
  bytes->clear();
  out.challenge = support::base64url(digests.sha256(out.verifier.view()));
  return out;
}

namespace {

constexpr std::string_view kDefaultDeviceName = "Tallowby Desktop";
constexpr std::size_t kDeviceNameMaxChars = 80;
constexpr std::uint64_t kMinPollSeconds = 1;
constexpr std::uint64_t kMaxPollSeconds = 300;
constexpr std::string_view kVerificationPath = "/desktop/connect";

// Treats U+0000 to U+001F and U+007F to U+009F as control characters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Invalid UTF-8 is repaired first, controls become spaces, then the text is trimmed and cut to 80
// scalars; "  My\tPC " becomes "My PC", and a name that ends up empty becomes the default name.
std::string clean_device_name(std::string_view name) {
  std::string spaced;
  const std::string valid = support::to_valid_utf8(name);
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = support::next_scalar(valid, pos);
    support::append_utf8(spaced, is_control(c) ? U' ' : c);
  }
  const std::string_view kept = support::take_scalars(support::trim_white_space(spaced), kDeviceNameMaxChars);
  return kept.empty() ? std::string(kDefaultDeviceName) : std::string(kept);
}

// COMPUTERNAME "DESK-1 " gives "Tallowby Desktop on DESK-1", cleaned and cut like any name; a
// COMPUTERNAME that is set but blank gives the default name, and the host name is then not tried.
std::string local_device_name(const platform::System& system) {
  // COMPUTERNAME when set, else this machine's host name; a name that is not text is not used.
  std::optional<std::string> computer = system.env("COMPUTERNAME");
  if (!computer) computer = system.host_name();
  if (computer && support::is_valid_utf8(*computer)) {
    const std::string_view trimmed = support::trim_white_space(*computer);
    if (!trimmed.empty()) return clean_device_name(std::string(kDefaultDeviceName) + " on " + std::string(trimmed));
  }
  return std::string(kDefaultDeviceName);
}

// Accepts 1 to 300 seconds inclusive; 0 or 301 fails as service_unavailable.
AiResult<std::chrono::seconds> poll_interval_from_seconds(std::uint64_t seconds) {
  if (seconds < kMinPollSeconds || seconds > kMaxPollSeconds) return fail(service_unavailable());
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The URL must have the service's origin, exactly the path /desktop/connect, no opaque path, no
// user name or password and no fragment; a query is allowed. Only then is the browser asked to
// open it.
AiStatus check_verification_url(std::string_view text, const ServiceConfig& service, platform::Opener& opener) {
  auto url = support::parse_url(text);
  if (!url) return fail(invalid_verification_url());
  auto origin = service_origin(service);
  if (!origin || url->origin() != *origin) return fail(invalid_verification_url());
  if (url->path != kVerificationPath || url->opaque_path) return fail(invalid_verification_url());
  if (!url->username.empty() || !url->password.empty() || url->fragment) return fail(invalid_verification_url());
  if (!opener.open_url(url->href())) return fail(browser_open_failed());
  return support::ok();
}

// An absent code or one not listed maps to service_unavailable.
AiAccessError map_exchange_error(const std::optional<std::string>& code) {
  if (code == "attempt_expired") return attempt_expired();
  if (code == "attempt_cancelled") return attempt_cancelled();
  if (code == "invalid_verifier") return invalid_verifier();
  if (code == "attempt_consumed") return attempt_consumed();
  return service_unavailable();
}

// --- the attempt ------------------------------------------------------------------------------

namespace {

// Success means any 2xx status.
bool is_success(long status) { return status >= 200 && status <= 299; }

// One request raced against the cancel signal: checked before, stopped mid-transfer (body
// included) by a cancel, and checked after; a cancel at any point drops the answer.
Task<AiResult<http::Response>> send_unless_cancelled(const ServiceAccess& access, ServiceClient& client,
                                                     http::Request request, http::BodyLimits limits,
                                                     const CancelReceiver& receiver) {
  if (receiver.cancelled()) co_return fail(connection_cancelled());
  http::Canceller canceller;
  receiver.subscribe(canceller);
  auto answer = co_await send_request(access.runtime, client, std::move(request), limits, &canceller);
  // Unsubscribing before the canceller leaves scope matters because the shared list keeps its
  // address.
  receiver.unsubscribe(canceller);
  // A cancel that comes during the transfer drops even a complete answer.
  if (receiver.cancelled()) co_return fail(connection_cancelled());
  if (!answer) co_return fail(service_unavailable());
  co_return std::move(*answer);
}

Task<AiStatus> wait_unless_cancelled(const ServiceAccess& access, std::chrono::seconds interval,
                                     const CancelReceiver& receiver) {
  if (receiver.cancelled()) co_return fail(connection_cancelled());
  auto wait = [&receiver, interval] { return receiver.wait_for(interval); };
  // The wait runs on a blocking thread; a true result means it was cancelled, and a missing result
  // is also treated as a cancel.
  auto woken = co_await access.runtime.spawn_blocking(wait);
  if (!woken || *woken || receiver.cancelled()) co_return fail(connection_cancelled());
  co_return support::ok();
}

// Key order is kept: device_name, then verifier_challenge.
std::string start_request_body(const std::string& device_name, const std::string& challenge) {
  support::OrderedJson body = support::OrderedJson::object();
  body["device_name"] = device_name;
  body["verifier_challenge"] = challenge;
  return support::dump_compact(body);
}

// Built by hand in a wiping buffer rather than through the JSON library, giving
// {"attempt_id":"...","verifier":"..."}.
SecureBuffer exchange_request_body(const SecureString& attempt_id, const SecureString& verifier) {
  SecureBuffer body;
  body.append("{\"attempt_id\":");
  support::append_json_string(body, attempt_id.view());
  body.append(",\"verifier\":");
  support::append_json_string(body, verifier.view());
  body.append("}");
  return body;
}

// Start request, then the checks on its answer, the browser opened on the verification page, then
// exchange polls every interval until a credential is stored, an error comes, the attempt expires
// or a cancel arrives.
Task<AiResult<ConnectionResult>> run_connection_attempt(const ServiceAccess& access, AiAccessState& state,
                                                        const CancelReceiver& receiver, platform::Opener& opener) {
  auto verifier = new_connection_verifier(access.platform.system, access.platform.digests);
  if (!verifier) co_return fail(verifier.error());
  auto client = build_ai_access_client(access.platform.http, access.config);
  if (!client) co_return fail(client.error());

  const std::string start_body = start_request_body(local_device_name(access.platform.system), verifier->challenge);
  auto started = co_await send_unless_cancelled(
      access, *client, json_request(http::Method::post, client->endpoint(kStartPath), start_body, nullptr),
      kConnectionLimits, receiver);
  if (!started) co_return fail(started.error());
  if (!is_success(started->status)) co_return fail(service_unavailable());
  auto start_bytes = read_limited_body(*started);
  if (!start_bytes) co_return fail(start_bytes.error());
  auto start = parse_start_response(start_bytes->view());
  if (!start) co_return fail(start.error());

  // An expiry that does not parse fails as service_unavailable before the browser is opened.
  const auto expiry = support::parse_rfc3339(start->expires_at);
  if (!expiry) co_return fail(service_unavailable());
  auto interval = poll_interval_from_seconds(start->poll_interval_seconds);
  if (!interval) co_return fail(interval.error());
  if (auto opened = check_verification_url(start->verification_url, access.config, opener); !opened) {
    co_return fail(opened.error());
  }

  // Built once and sent again on every poll.
  const SecureBuffer exchange_body = exchange_request_body(start->attempt_id, verifier->verifier);
  for (;;) {
    if (auto checked = check_connection_cancelled(receiver); !checked) co_return fail(checked.error());
    // Compared in whole seconds; at or past the expiry the attempt fails as attempt_expired
    // without another request.
    const support::UtcInstant now{access.platform.system.unix_seconds(), 0};
    if (now >= *expiry) co_return fail(attempt_expired());

    auto answer = co_await send_unless_cancelled(
        access, *client,
        json_request(http::Method::post, client->endpoint(kExchangePath), exchange_body.view(), nullptr),
        kConnectionLimits, receiver);
    if (!answer) co_return fail(answer.error());

    if (is_success(answer->status)) {
      auto bytes = read_limited_body(*answer);
      if (!bytes) co_return fail(bytes.error());
      // A cancel during the body read is honoured here, before anything is stored.
      if (auto checked = check_connection_cancelled(receiver); !checked) co_return fail(checked.error());
      auto exchanged = parse_exchange_response(bytes->view());
      if (!exchanged) co_return fail(exchanged.error());
      if (auto stored =
              store_connection_credential(state, access.platform.secret_store, exchanged->credential.view(), receiver);
          !stored) {
        co_return fail(stored.error());
      }
      co_return ConnectionResult{true, clean_device_name(exchanged->device.name)};
    }

    // A body that cannot be read gives no code. Only 409 with attempt_pending goes on polling; 409
    // with attempt_expired, for example, fails as attempt_expired, and any other status maps the
    // same way.
    auto bytes = read_limited_body(*answer);
    const std::optional<std::string> code =
        bytes ? parse_api_error_body(bytes->view()) : std::optional<std::string>();
    constexpr long kConflict = 409;
    if (answer->status != kConflict || code != "attempt_pending") co_return fail(map_exchange_error(code));
    // Sleeps for the interval; a cancel wakes the wait early and ends the attempt.
    if (auto waited = co_await wait_unless_cancelled(access, *interval, receiver); !waited) {
      co_return fail(waited.error());
    }
  }
}

}  // namespace

// Entry point: only one attempt can run at a time, and the attempt state is released on every way
// out.
Task<AiResult<ConnectionResult>> connect_ai_access(ServiceAccess access, AiAccessState& state,
                                                   platform::Opener& opener) {
  auto attempt = begin_connection_attempt(state);
  if (!attempt) co_return fail(attempt.error());
  // The guard lives until this frame ends, on every way out.
  const AttemptGuard guard = std::move(*attempt);
  co_return co_await run_connection_attempt(access, state, guard.receiver(), opener);
}

// --- status and revoke ------------------------------------------------------------------------

Task<AiResult<ConnectionResult>> get_ai_access_connection_status(ServiceAccess access) {
  // Three outcomes: a read error, no credential (reported as not connected, not as an error), or
  // the credential to send.
  auto credential = read_ai_access_credential(access.platform.secret_store);
  if (!credential) co_return fail(credential.error());
  if (!*credential) co_return ConnectionResult{false, std::nullopt};
  const SecureString& sent = **credential;
  auto client = build_ai_access_client(access.platform.http, access.config);
  if (!client) co_return fail(client.error());

  auto answer = co_await send_request(access.runtime, *client,
                                      json_request(http::Method::get, client->endpoint(kConnectionPath), {}, &sent),
                                      kConnectionLimits);
  if (!answer) co_return fail(service_unavailable());
  constexpr long kUnauthorized = 401;
  // A 401 fails with whatever credential_rejected answers from the store, the digests, the
  // credential sent and the answer.
  if (answer->status == kUnauthorized) {
    co_return fail(credential_rejected(access.platform.secret_store, access.platform.digests, sent, *answer));
  }
  if (!is_success(answer->status)) co_return fail(service_unavailable());
  auto bytes = read_limited_body(*answer);
  if (!bytes) co_return fail(bytes.error());
  auto status = parse_status_response(bytes->view());
  if (!status) co_return fail(status.error());
  // Not connected: the credential stays; the page asks the user to connect again.
  if (!status->connected) co_return fail(reconnect_required());
  co_return ConnectionResult{true, clean_device_name(status->device.name)};
}

// Without a stored credential there is nothing to revoke: success with zero deleted.
Task<AiResult<DisconnectResult>> disconnect_ai_access(ServiceAccess access) {
  auto credential = read_ai_access_credential(access.platform.secret_store);
  if (!credential) co_return fail(credential.error());
  if (!*credential) co_return DisconnectResult{true, 0};
  const SecureString& sent = **credential;
  auto client = build_ai_access_client(access.platform.http, access.config);
  if (!client) co_return fail(client.error());

  auto answer = co_await send_request(access.runtime, *client,
                                      json_request(http::Method::del, client->endpoint(kConnectionPath), {}, &sent),
                                      kRevokeLimits);
  if (!answer) co_return fail(service_unavailable());
  constexpr long kUnauthorized = 401;
  if (answer->status == kUnauthorized) {
    // The service no longer knows this connection: it is gone either way.
    if (auto deleted = delete_credential_if_unchanged(access.platform.secret_store, access.platform.digests, sent);
        !deleted) {
      co_return fail(deleted.error());
    }
    co_return DisconnectResult{true, 0};
  }
  // The body is read before the status is checked: a non-2xx with a readable body fails as
  // disconnect_failed_kept, one with an unreadable body as service_unavailable.
  auto bytes = read_limited_body(*answer);
  if (!is_success(answer->status)) co_return fail(bytes ? disconnect_failed_kept() : service_unavailable());
  if (!bytes) co_return fail(bytes.error());
  auto revoked = parse_disconnect_response(bytes->view());
  if (!revoked) co_return fail(revoked.error());
  // If the service does not confirm, the credential stays stored.
  if (!revoked->disconnected) co_return fail(disconnect_failed_unconfirmed());
  if (auto deleted = delete_credential_if_unchanged(access.platform.secret_store, access.platform.digests, sent);
      !deleted) {
    co_return fail(deleted.error());
  }
  // The deleted count is the one the service reported.
  co_return DisconnectResult{true, revoked->deleted};
}

}  // namespace tallowby::ai_access
