// Capturing a clip's source context, and reading the HTML format's headers, title and fragment.
#include "library/clips/clip_context.h"

#include <algorithm>
#include <charconv>

#include "support/json.h"
#include "support/text.h"

namespace tallowby::library {

using platform::WindowHandle;

namespace {

constexpr std::string_view kSourceUrlKey = "SourceURL";
constexpr std::string_view kStartFragmentKey = "StartFragment";
constexpr std::string_view kEndFragmentKey = "EndFragment";
constexpr std::string_view kTitleOpen = "<title";
constexpr std::string_view kTitleClose = "</title>";
constexpr std::string_view kStartMarker = "<!--StartFragment-->";
constexpr std::string_view kEndMarker = "<!--EndFragment-->";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Byte position of `needle` in `text` at or after `from`, ASCII letters compared without case.
// Comparing bytes keeps every position a position in `text` itself.
std::size_t find_ascii_case(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (equals_ascii_case(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string_view strip_nuls(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::optional<std::string> page_title_of(std::string_view text) {
  const auto open = find_ascii_case(text, kTitleOpen, 0);
  if (open == std::string_view::npos) return std::nullopt;
  const auto gt = text.find('>', open + kTitleOpen.size());
  if (gt == std::string_view::npos) return std::nullopt;
  const auto close = find_ascii_case(text, kTitleClose, gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string title(text.substr(gt + 1, close - gt - 1));
  for (char& c : title) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return clean_captured_text(title);
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The text after the leading "Name:value" header lines: the markup itself. The comment markers
// and the title are looked for only here, since a header value (a source URL) may hold either.
std::string_view html_after_headers(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_header_name(line.substr(0, colon))) break;
    pos = end == text.size() ? end : end + 1;
  }
  return text.substr(pos);
}

std::optional<std::string> fragment_of(std::string_view data, std::string_view text, std::string_view html) {
  const auto start = cf_html_header_number(text, kStartFragmentKey);
  const auto end = cf_html_header_number(text, kEndFragmentKey);
  if (start && end && *start < *end && *end <= data.size()) {
    return clean_captured_text(support::to_valid_utf8(data.substr(*start, *end - *start)));
  }
  const auto open = html.find(kStartMarker);
  if (open == std::string_view::npos) return std::nullopt;
  const auto from = open + kStartMarker.size();
  const auto close = html.find(kEndMarker, from);
  if (close == std::string_view::npos) return std::nullopt;
  return clean_captured_text(html.substr(from, close - from));
}

// The stored list of format names is kept to this size; the names past it are left out.
constexpr std::size_t kFormatNamesMaxBytes = 16 * 1024;

std::string format_names_json(const std::vector<std::string>& names) {
  support::OrderedJson list = support::OrderedJson::array();
  std::size_t size = 2;  // the brackets
  for (const auto& name : names) {
    const std::size_t item = support::dump_compact(support::OrderedJson(name)).size() + (list.empty() ? 0 : 1);
    if (size + item > kFormatNamesMaxBytes) break;
    size += item;
    list.push_back(name);
  }
  return support::dump_compact(list);
}

}  // namespace

std::optional<std::string> clean_captured_text(std::string_view text) {
  const std::string valid = support::to_valid_utf8(text);
  std::string_view t = support::trim_white_space(valid);
  t = support::trim_white_space(strip_nuls(t));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> window_title_text(platform::Windows& windows, WindowHandle window) {
  auto title = windows.window_title(window);
  if (!title) return std::nullopt;
  return clean_captured_text(*title);
}

WindowAppAndTitle window_app_and_title(platform::Windows& windows, std::optional<WindowHandle> window) {
  WindowAppAndTitle out;
  if (!window) return out;
  out.window_title = window_title_text(windows, *window);
  const std::uint32_t pid = windows.window_process_id(*window);
  if (pid == 0) return out;
  if (auto name = windows.process_image_name(pid)) out.source_app = clean_captured_text(*name);
  return out;
}

std::optional<WindowHandle> find_owner_process_window(platform::Windows& windows, std::uint32_t process_id,
                                                      std::optional<std::uint64_t> thread_id) {
  std::optional<WindowHandle> first_of_process;
  std::optional<WindowHandle> first_of_thread;
  // Every window is looked at, as the enumeration is never stopped early.
  for (WindowHandle w : windows.visible_windows_of_process(process_id)) {
    if (!window_title_text(windows, w)) continue;
    if (!first_of_process) first_of_process = w;
    if (!first_of_thread && thread_id && windows.window_thread_id(w) == thread_id) first_of_thread = w;
  }
  return first_of_thread ? first_of_thread : first_of_process;
}

std::optional<std::string> cf_html_header_value(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_case(support::trim_white_space(line.substr(0, colon)), key)) continue;
    // A value ends at a NUL, as the C text it was written from does.
    const std::string_view value = line.substr(colon + 1);
    return clean_captured_text(value.substr(0, value.find('\0')));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cf_html_header_number(std::string_view text, std::string_view key) {
  auto value = cf_html_header_value(text, key);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // overflow
  return number;
}

// The block is read whole, as received: the offsets count its bytes, and a NUL inside it (one
// program ends its HTML with one; a source URL may hold one) cuts neither the fragment nor the
// title off.
CfHtml parse_cf_html(std::string_view data) {
  const std::string text = support::to_valid_utf8(data);
  const std::string_view html = html_after_headers(text);
  CfHtml out;
  out.source_url = cf_html_header_value(text, kSourceUrlKey);
  out.page_title = page_title_of(html);
  out.html_fragment = fragment_of(data, text, html);
  return out;
}

CapturedClipContext capture_clip_context(platform::Clipboard& clipboard, platform::Windows& windows) {
  CapturedClipContext context;

  // 1-3: the owner window, or its process's titled window when the owner has no title.
  if (auto owner = clipboard.owner_window()) {
    auto found = window_app_and_title(windows, owner);
    context.source_app = found.source_app;
    // An owner the user cannot see is a toolkit's helper window (on X11 every owner is one): its
    // name ("Chromium clipboard", "Qt Selection Owner for ...") says nothing of the window the
    // copy was made in, so it counts as no title.
    if (windows.is_window_visible(*owner)) context.window_title = found.window_title;
    if (!context.window_title) {
      const std::uint32_t pid = windows.window_process_id(*owner);
      if (pid != 0) {
        if (auto chosen = find_owner_process_window(windows, pid, windows.window_thread_id(*owner))) {
          auto chosen_facts = window_app_and_title(windows, chosen);
          if (!context.source_app) context.source_app = chosen_facts.source_app;
          context.window_title = chosen_facts.window_title;
        }
      }
    }
  }

  // 4: the foreground window, only when nothing is known yet, and never one of the program's
  // own: the user looking at its list made no copy there.
  if (!context.source_app && !context.window_title) {
    std::optional<WindowHandle> front = windows.foreground_window();
    if (front && windows.is_own_window(*front)) front.reset();
    auto foreground = window_app_and_title(windows, front);
    context.source_app = foreground.source_app;
    context.window_title = foreground.window_title;
  }

  // 5-9: one look at the clipboard's formats and HTML block.
  auto formats = clipboard.read_formats();
  if (!formats) return context;
  context.clipboard_formats = format_names_json(formats->names);
  if (formats->html_format && !formats->html_format->empty()) {
    CfHtml html = parse_cf_html(*formats->html_format);
    context.source_url = html.source_url;
    context.page_title = html.page_title;
    context.html_fragment = html.html_fragment;
    if (!context.window_title && context.page_title) context.window_title = context.page_title;
  }
  return context;
}

}  // namespace tallowby::library
