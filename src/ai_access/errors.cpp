/*
 * Builds the fixed error records that service calls fail with. A single helper pairs a code with a
 * user-facing message, each named function calls it with its own pair, and to_json writes a record
 * out as an ordered object. Several functions share one code and differ only in message:
 * credential_store_failed by operation, the two disconnect_failed records, and the three
 * generation_failed records. Code alone cannot tell those apart; only the message can. Each call
 * builds fresh strings, so records are plain values with no shared state.
 */
#include "ai_access/errors.h"

namespace tallowby::ai_access {

// Copies both views into owned strings, so the record stays valid after the caller's text is gone.
AiAccessError ai_access_error(std::string_view code, std::string_view message) {
  return AiAccessError{std::string(code), std::string(message)};
}

// OrderedJson keeps insertion order, so "code" is always written before "message".
support::OrderedJson to_json(const AiAccessError& error) {
  support::OrderedJson out = support::OrderedJson::object();
  out["code"] = error.code;
  out["message"] = error.message;
  return out;
}

AiAccessError service_unavailable() {
  return ai_access_error("service_unavailable", "Tallowby could not reach the connection service. Please try again.");
}
AiAccessError reconnect_required() {
  return ai_access_error("reconnect_required", "This connection is no longer valid. Please connect ChatGPT again.");
}
AiAccessError connection_in_progress() {
  return ai_access_error("connection_in_progress", "A connection request is already in progress.");
}
AiAccessError connection_cancelled() {
  return ai_access_error("connection_cancelled", "The connection request was cancelled.");
}
AiAccessError attempt_expired() {
  return ai_access_error("attempt_expired", "The connection request expired. Please try again.");
}
AiAccessError attempt_cancelled() {
  return ai_access_error("attempt_cancelled", "The connection request was cancelled in the browser.");
}
AiAccessError invalid_verifier() {
  return ai_access_error("invalid_verifier", "The connection request could not be verified. Please try again.");
}
AiAccessError attempt_consumed() {
  return ai_access_error("attempt_consumed", "This connection request has already been used. Please try again.");
}
AiAccessError browser_open_failed() {
  return ai_access_error("browser_open_failed", "Could not open your browser. Please try again.");
}
AiAccessError invalid_verification_url() {
  return ai_access_error("invalid_verification_url", "The connection link was not trusted.");
}
// The switch returns for reading and saving. Removing breaks out to the shared return after the
// switch, so any value other than those two gets the removal message.
AiAccessError credential_store_failed(CredentialOperation operation) {
  switch (operation) {
    case CredentialOperation::reading:
      return ai_access_error("credential_store_failed",
                             "The system keyring could not read the saved Tallowby connection.");
    case CredentialOperation::saving:
      return ai_access_error("credential_store_failed",
                             "The system keyring could not securely save the Tallowby connection.");
    case CredentialOperation::removing:
      break;
  }
  return ai_access_error("credential_store_failed",
                         "The system keyring could not remove the saved Tallowby connection.");
}
// Both disconnect records carry "disconnect_failed". This one says the local credential was kept;
// the next one says revocation could not be confirmed.
AiAccessError disconnect_failed_kept() {
  return ai_access_error("disconnect_failed",
                         "Tallowby could not revoke this connection. The local credential was kept; please try again.");
}
AiAccessError disconnect_failed_unconfirmed() {
  return ai_access_error("disconnect_failed", "Tallowby could not confirm that the connection was revoked.");
}
AiAccessError sync_failed() {
  return ai_access_error("sync_failed", "Tallowby could not sync AI Access items. Please try again.");
}
AiAccessError sync_request_too_large() {
  return ai_access_error("sync_request_too_large", "Tallowby could not safely prepare the AI Access request.");
}
AiAccessError invalid_item() { return ai_access_error("invalid_item", "An eligible item is missing required text."); }
AiAccessError invalid_scope() {
  return ai_access_error("invalid_scope", "The AI Access snapshot contains an invalid category.");
}
AiAccessError duplicate_item() {
  return ai_access_error("duplicate_item", "The AI Access snapshot contains a duplicate item.");
}
AiAccessError unsupported_item_data() {
  return ai_access_error("unsupported_item_data", "An eligible item contains local-only data that cannot be synced.");
}
AiAccessError item_metadata_too_large() {
  return ai_access_error("item_metadata_too_large",
                         "An eligible item's title or identifier exceeds the AI Access limit.");
}
// The three generation records share the code "generation_failed". request_glint_candidate uses
// this one when sending fails, generation_refused for a failing status, and
// generation_invalid_candidate for a candidate of bad length.
AiAccessError generation_unreachable() {
  return ai_access_error("generation_failed", "Glint could not reach the generation service.");
}
AiAccessError generation_refused() {
  return ai_access_error("generation_failed", "Glint could not generate a candidate. Please try again.");
}
AiAccessError generation_invalid_candidate() {
  return ai_access_error("generation_failed", "Glint received an invalid generated candidate.");
}
// Chosen by request_glint_candidate only when a failing answer's body carries the code
// "restricted_data".
AiAccessError restricted_data() {
  return ai_access_error("restricted_data", "Glint cannot send credentials or other restricted data.");
}

}  // namespace tallowby::ai_access
