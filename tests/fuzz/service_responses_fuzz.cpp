// Every answer the service can send, read by its strict parser.
#include "ai_access/responses.h"
#include "fuzz_input.h"

// Each parser is fed the same body and its result is thrown away, so only crashes or sanitizer
// reports from a parser count as findings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowby::ai_access;
  // The view borrows the fuzzer's buffer, so it must not outlive this call.
  const std::string_view body = tallowby::fuzz::as_text(data, size);
  (void)parse_start_response(body);
  (void)parse_exchange_response(body);
  (void)parse_status_response(body);
  (void)parse_disconnect_response(body);
  (void)parse_stage_response(body);
  (void)parse_chunk_response(body);
  (void)parse_sync_response(body);
  (void)parse_candidate_response(body);
  (void)parse_api_error_body(body);
  // Zero keeps the input eligible for the corpus; a parser rejecting the body is not a failure
  // here.
  return 0;
}
