// The one error record of every service call, with its fixed codes and messages.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace tallowby::ai_access {

// The code is the stable machine string and the message is the text the user sees. The defaulted
// == compares both fields, so two records with the same code but different messages are unequal.
struct AiAccessError {
  std::string code;
  std::string message;
  bool operator==(const AiAccessError&) const = default;
};

// AiResult<T> holds either a T or an AiAccessError; AiStatus holds success or an AiAccessError,
// with no value.
template <class T>
using AiResult = support::Result<T, AiAccessError>;
using AiStatus = support::Status<AiAccessError>;

AiAccessError ai_access_error(std::string_view code, std::string_view message);

// {"code", "message"}, in that order.
support::OrderedJson to_json(const AiAccessError& error);

// The codes and their messages.
AiAccessError service_unavailable();
AiAccessError reconnect_required();
AiAccessError connection_in_progress();
AiAccessError connection_cancelled();
AiAccessError attempt_expired();
AiAccessError attempt_cancelled();
AiAccessError invalid_verifier();
AiAccessError attempt_consumed();
AiAccessError browser_open_failed();
AiAccessError invalid_verification_url();
// Picks the message of credential_store_failed. All three operations produce the same code.
enum class CredentialOperation { reading, saving, removing };
AiAccessError credential_store_failed(CredentialOperation operation);
AiAccessError disconnect_failed_kept();
AiAccessError disconnect_failed_unconfirmed();
AiAccessError sync_failed();
AiAccessError sync_request_too_large();
AiAccessError invalid_item();
AiAccessError invalid_scope();
AiAccessError duplicate_item();
AiAccessError unsupported_item_data();
AiAccessError item_metadata_too_large();
AiAccessError generation_unreachable();
AiAccessError generation_refused();
AiAccessError generation_invalid_candidate();
AiAccessError restricted_data();

}  // namespace tallowby::ai_access
