#include "ai_access/json_text.h"

#include "support/json_text.h"

namespace tallowby::ai_access {

void append_json_string(support::SecureBuffer& out, std::string_view text) {
  out.append("\"");
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!support::needs_json_escape(b)) continue;
    out.append(text.substr(run, i - run));
    // The escape of a secret's byte lives on the stack: wiped with the frame's other bytes.
    std::array<char, 6> buffer{};
    out.append(support::json_escape(b, buffer));
    support::wipe(buffer.data(), buffer.size());
    run = i + 1;
  }
  out.append(text.substr(run));
  out.append("\"");
}

}  // namespace tallowby::ai_access
