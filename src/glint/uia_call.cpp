// The diagnostics side of the accessibility call wrappers.
#include "glint/uia_call.h"

#include <string>

#include "support/diagnostics.h"

namespace tallowby::glint {

void record_uia_error(std::string_view stage, platform::FailureCode code) {
  support::record_diagnostic("uia_error", {{"operation", std::string(stage)}, {"hresult", platform::failure_code_text(code)}});
}

void record_pattern(std::string_view operation, bool supported) {
  support::record_diagnostic("pattern", {{"operation", std::string(operation)}, {"supported", supported}});
}

}  // namespace tallowby::glint
