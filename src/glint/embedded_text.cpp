// Following the caret into embedded children and reading their text in place of their object
// characters. Every walk is bounded in depth and in children.
#include "glint/embedded_text.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "glint/uia_call.h"
#include "support/text.h"

namespace tallowby::glint {

using platform::ElementRef;
using platform::TextEndpoint;
using platform::TextRange;
using platform::TextRangeRef;

namespace {

constexpr std::string_view kObjectCharacterUtf8 = "\xEF\xBF\xBC";
// The most characters read of one child's text.
constexpr std::size_t kMaxChildCharacters = 12000;

bool has_object_character(std::string_view text) { return text.find(kObjectCharacterUtf8) != std::string_view::npos; }

// Paragraphs, headings, sections and nested editors are blocks; links, images and other objects
// inside a line are not.
bool is_block(const platform::Element& child) {
  auto type = child.control_type();
  return type && *type != platform::ControlType::custom;
}

// Puts the pieces together: a block starts on a line of its own, and what follows it does too.
class Assembler {
 public:
  void text(std::string_view piece) {
    if (piece.empty()) return;
    if (after_block_) break_line();
    out_.append(piece);
    after_block_ = false;
  }
  void block(std::string_view piece) {
    break_line();
    out_.append(piece);
    after_block_ = true;
  }
  void add(std::string_view piece, bool as_block) { as_block ? block(piece) : text(piece); }
  std::string take() { return std::move(out_); }

 private:
  void break_line() {
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
  }

  std::string out_;
  bool after_block_ = false;
};

// The children of an element in order, each with the range its object character takes in the
// element's text; children that take none (a toolkit may leave some out of the text) are passed.
class ChildCursor {
 public:
  ChildCursor(const platform::TreeWalker& walker, const platform::Element& owner, const platform::TextPattern& pattern)
      : walker_(walker), owner_(owner), pattern_(pattern) {}

  // The child whose object character starts where `at` starts, passing the children before it;
  // null when none does. Positions asked for must not go backwards.
  ElementRef child_at(const TextRange& at) {
    for (;;) {
      if (!held_ && !fetch()) return nullptr;
      auto order = check_uia_call("TextRange.CompareEndpoints",
                                  held_range_->compare_endpoints(TextEndpoint::start, at, TextEndpoint::start));
      if (order && *order > 0) return nullptr;
      ElementRef child = std::move(held_);
      held_ = nullptr;
      held_range_ = nullptr;
      if (order && *order == 0) return child;
    }
  }

 private:
  bool fetch() {
    while (!finished_ && walked_ < kMaxChildrenWalked) {
      ++walked_;
      auto next = check_uia_call(last_ ? "RawViewWalker.GetNextSibling" : "RawViewWalker.GetFirstChild",
                                 last_ ? walker_.next_sibling(*last_) : walker_.first_child(owner_));
      if (!next || *next == nullptr) {
        finished_ = true;
        break;
      }
      last_ = std::move(*next);
      if (auto range = pattern_.range_from_child(*last_)) {
        held_ = last_;
        held_range_ = std::move(*range);
        return true;
      }
    }
    return false;
  }

  const platform::TreeWalker& walker_;
  const platform::Element& owner_;
  const platform::TextPattern& pattern_;
  ElementRef last_;
  ElementRef held_;
  TextRangeRef held_range_;
  int walked_ = 0;
  bool finished_ = false;
};

class ChildReader {
 public:
  explicit ChildReader(platform::Accessibility& automation) : automation_(automation) {}

  // `text`, the text of `range` in `owner`, with each object character replaced by its child's
  // text; a character whose child cannot be found or read is left out.
  void append_expanded(Assembler& out, const platform::Element& owner, const TextRange& range, std::string_view text,
                       int depth) {
    if (!has_object_character(text)) {
      out.text(text);
      return;
    }
    auto pattern = owner.text_pattern();
    std::shared_ptr<platform::TreeWalker> walker = this->walker();
    std::optional<ChildCursor> cursor;
    if (pattern && walker) cursor.emplace(*walker, owner, **pattern);
    std::string run;
    std::int32_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
      const char32_t c = support::next_scalar(text, pos);
      if (c != kObjectCharacter) {
        support::append_utf8(run, c);
        continue;
      }
      out.text(run);
      run.clear();
      if (!cursor || depth >= kMaxChildNesting) continue;
      auto at = range.clone();
      if (!at || !(*at)->move_endpoint_by_characters(TextEndpoint::start, index)) continue;
      if (ElementRef child = cursor->child_at(**at)) append_child(out, *child, depth + 1);
    }
    out.text(run);
  }

  // Follows the caret into the child whose object character it stands at, when that child has
  // a caret of its own; null when the caret stays where it is.
  struct Inner {
    ElementRef child;
    TextRangeRef caret;
  };
  std::optional<Inner> follow_caret(const TextRange& caret) {
    auto probe = caret.clone();
    if (!probe || !(*probe)->move_endpoint_by_characters(TextEndpoint::end, 1)) return std::nullopt;
    auto next = (*probe)->text(1);
    if (!next || *next != kObjectCharacterUtf8) return std::nullopt;
    auto owner = check_uia_call("TextRange.GetEnclosingElement", caret.enclosing_element());
    if (!owner) return std::nullopt;
    auto pattern = (*owner)->text_pattern();
    std::shared_ptr<platform::TreeWalker> walker = this->walker();
    if (!pattern || !walker) return std::nullopt;
    ElementRef child = ChildCursor(*walker, **owner, **pattern).child_at(caret);
    if (!child) return std::nullopt;
    // Only the child that holds the caret reports one.
    auto caret_pattern = child->caret_text_pattern();
    if (!caret_pattern) return std::nullopt;
    auto inner = (*caret_pattern)->caret_range();
    if (!inner) return std::nullopt;
    return Inner{std::move(child), std::move(inner->range)};
  }

 private:
  void append_child(Assembler& out, const platform::Element& child, int depth) {
    auto pattern = child.text_pattern();
    if (!pattern) return;
    auto whole = (*pattern)->document_range();
    if (!whole) return;
    auto text = (*whole)->text(kMaxChildCharacters);
    if (!text) return;
    Assembler inner;
    append_expanded(inner, child, **whole, *text, depth);
    out.add(inner.take(), is_block(child));
  }

  std::shared_ptr<platform::TreeWalker> walker() {
    if (!walker_) {
      if (auto made = check_uia_call("RawViewWalker", automation_.raw_view_walker())) walker_ = std::move(*made);
    }
    return walker_;
  }

  platform::Accessibility& automation_;
  std::shared_ptr<platform::TreeWalker> walker_;
};

std::string keep_last(std::string text, std::int32_t max_characters) {
  const std::size_t count = support::scalar_count(text);
  const auto most = static_cast<std::size_t>(max_characters);
  if (count <= most) return text;
  return text.substr(support::take_scalars(text, count - most).size());
}

}  // namespace

std::string read_across_children(platform::Accessibility& automation, const platform::TextRange& caret,
                                 const platform::TextRange& before, std::string before_text,
                                 std::int32_t max_characters) {
  ChildReader reader(automation);
  std::optional<ChildReader::Inner> inner = reader.follow_caret(caret);
  if (!inner && !has_object_character(before_text)) return before_text;

  Assembler out;
  if (auto owner = caret.enclosing_element()) {
    reader.append_expanded(out, **owner, before, before_text, 0);
  } else {
    out.text(before_text);
  }
  for (int depth = 1; inner && depth <= kMaxChildNesting; ++depth) {
    auto before_inner = inner->caret->clone();
    if (!before_inner || !(*before_inner)->move_endpoint_by_characters(TextEndpoint::start, -max_characters)) {
      break;
    }
    auto text = (*before_inner)->text(static_cast<std::size_t>(max_characters));
    if (!text) break;
    Assembler piece;
    reader.append_expanded(piece, *inner->child, **before_inner, *text, depth);
    out.add(piece.take(), is_block(*inner->child));
    inner = reader.follow_caret(*inner->caret);
  }
  return keep_last(out.take(), max_characters);
}

}  // namespace tallowby::glint
