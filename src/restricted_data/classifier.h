// The restricted-data classifier: whether a text looks like a credential, a one-time code, a
// payment card, a government identifier or medical information, and which of them first.
#pragma once

#include <optional>
#include <string_view>

namespace tallowby::restricted_data {

// In test order, which is also their priority.
enum class RestrictedKind { credential, one_time_code, payment_card, government_identifier, medical_information };

// The kind of the first pattern that matches `text` as given (no trimming, no limit), or none.
// Safe to call from any number of threads.
std::optional<RestrictedKind> classify_restricted(std::string_view text);

// The same for text already known to be valid UTF-8, which is not checked again.
std::optional<RestrictedKind> classify_valid_utf8(std::string_view text);

// Whether one match of the card pattern is a card number: 13 to 19 ASCII digits, not all the
// same digit, Luhn sum a multiple of 10. Other characters of the match are skipped.
bool is_payment_card_number(std::string_view match);

}  // namespace tallowby::restricted_data
