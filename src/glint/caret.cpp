// The caret and selection checks and the text before the caret.
#include "glint/caret.h"

#include "glint/embedded_text.h"
#include "glint/uia_call.h"
#include "support/diagnostics.h"

namespace tallowby::glint {

using platform::TextEndpoint;
using support::fail;

namespace {

constexpr const char* kCaretUnconfirmed = "Glint could not confirm where to write.";
constexpr const char* kSelectionUnreadable = "Glint could not read the current text selection.";
constexpr const char* kTextSelected = "Click where you want to write without selecting any text.";
constexpr const char* kSelectionInspectFailed = "Glint could not inspect the current text selection.";
constexpr const char* kNoTextPattern = "Glint cannot safely write in this field. Try a different text field.";
constexpr const char* kSelectionUncheckable = "Glint could not check the text selection.";
constexpr const char* kNotOneCaret = "Click where you want to write without selecting text, then press Alt+C again.";
constexpr const char* kCaretUncheckable = "Glint could not check where to write.";
constexpr const char* kPrefixUnreadable = "Glint could not read the text before where you want to write.";
constexpr const char* kPrefixInaccessible = "Glint could not access the text before where you want to write.";

// The selection's ranges, recording their count; nullopt when it cannot be read.
std::optional<std::shared_ptr<platform::TextRangeArray>> read_selection(const platform::TextPattern& pattern,
                                                                        std::int32_t& count) {
  auto selection = check_uia_call("TextPattern.GetSelection", pattern.selection());
  if (!selection) return std::nullopt;
  auto length = check_uia_call("TextRangeArray.Length", (*selection)->length());
  if (!length) return std::nullopt;
  count = *length;
  support::record_diagnostic("selection_count", {{"count", count}});
  return *selection;
}

// The one range of the selection when it is a caret; each way of failing has its own sentence.
support::Result<platform::TextRangeRef> single_caret(const platform::TextPattern& pattern, const char* unreadable,
                                                     const char* not_one, const char* not_fetched) {
  std::int32_t count = 0;
  auto selection = read_selection(pattern, count);
  if (!selection) return fail(unreadable);
  if (count != 1) return fail(not_one);
  auto range = check_uia_call("TextRangeArray.GetElement", (*selection)->range(0));
  if (!range) return fail(not_fetched);
  auto degenerate = is_degenerate_range(**range);
  if (!degenerate) return fail(std::move(degenerate).error());
  if (!*degenerate) return fail(kTextSelected);
  return *range;
}

}  // namespace

support::Result<bool> is_degenerate_range(const platform::TextRange& range) {
  auto order = check_uia_call("TextRange.CompareEndpoints",
                              range.compare_endpoints(TextEndpoint::start, range, TextEndpoint::end));
  if (!order) return fail(kCaretUnconfirmed);
  const bool degenerate = *order == 0;
  support::record_diagnostic("caret_degenerate", {{"degenerate", degenerate}});
  return degenerate;
}

support::Status<> check_selection(const platform::TextPattern& pattern) {
  auto caret = single_caret(pattern, kSelectionUnreadable, kTextSelected, kSelectionUnreadable);
  if (!caret) return fail(std::move(caret).error());
  return support::ok();
}

support::Result<platform::TextRangeRef> check_caret_and_selection(const platform::Element& editor) {
  if (auto caret_pattern = check_uia_pattern("TextPattern2", editor.caret_text_pattern())) {
    auto text_pattern = check_uia_pattern("TextPattern.QueryInterface", (*caret_pattern)->text_pattern());
    if (!text_pattern) return fail(kSelectionInspectFailed);
    if (auto selected = check_selection(**text_pattern); !selected) return fail(std::move(selected).error());
    if (auto caret = check_uia_call("TextPattern2.GetCaretRange", (*caret_pattern)->caret_range())) {
      support::record_diagnostic("caret_active", {{"active", caret->active}});
      if (caret->active) {
        auto degenerate = is_degenerate_range(*caret->range);
        if (!degenerate) return fail(std::move(degenerate).error());
        if (*degenerate) return caret->range;
      }
    }
    // A failed, inactive or stretched caret report: the selection decides.
  }
  auto text_pattern = check_uia_pattern("TextPattern", editor.text_pattern());
  if (!text_pattern) return fail(kNoTextPattern);
  if (auto selected = check_selection(**text_pattern); !selected) return fail(std::move(selected).error());
  return single_caret(**text_pattern, kSelectionUncheckable, kNotOneCaret, kCaretUncheckable);
}

support::Result<std::string> read_text_before_caret(platform::Accessibility& automation,
                                                    const platform::TextRange& caret) {
  auto prefix = check_uia_call("TextRange.Clone", caret.clone());
  if (!prefix) return fail(kPrefixUnreadable);
  if (!check_uia_call("TextRange.MoveEndpointByUnit",
                      (*prefix)->move_endpoint_by_characters(TextEndpoint::start, -kPrefixMaxChars))) {
    return fail(kPrefixInaccessible);
  }
  auto text = check_uia_call("TextRange.GetText", (*prefix)->text(kPrefixMaxChars));
  if (!text) return fail(kPrefixUnreadable);
  // Paragraphs and links of rich text stand in it as object characters, and the caret may sit
  // in one of them: their text is what the user sees before the caret.
  return read_across_children(automation, caret, **prefix, std::move(*text), kPrefixMaxChars);
}

}  // namespace tallowby::glint
