// The source context of a clip: the application and window it came from (owner window, its
// process's titled window, or the foreground window), the clipboard's format names and what the
// HTML format tells (source URL, page title, fragment).
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/windows.h"

namespace tallowby::library {

struct CapturedClipContext {
  std::optional<std::string> source_app;
  std::optional<std::string> window_title;
  std::optional<std::string> source_url;
  std::optional<std::string> page_title;
  std::optional<std::string> html_fragment;
  std::optional<std::string> clipboard_formats;  // a compact JSON array of the format names

  bool operator==(const CapturedClipContext&) const = default;
};

// The fields as stored and answered: the column and JSON key of each, in declaration order.
struct ClipContextField {
  std::string_view name;
  std::optional<std::string> CapturedClipContext::*member;
};
inline constexpr ClipContextField kClipContextFields[] = {
    {"source_app", &CapturedClipContext::source_app},
    {"window_title", &CapturedClipContext::window_title},
    {"source_url", &CapturedClipContext::source_url},
    {"page_title", &CapturedClipContext::page_title},
    {"html_fragment", &CapturedClipContext::html_fragment},
    {"clipboard_formats", &CapturedClipContext::clipboard_formats},
};
inline constexpr int kClipContextFieldCount = static_cast<int>(std::size(kClipContextFields));

// Trims white space, strips NUL characters at both ends, trims again; empty gives nullopt.
std::optional<std::string> clean_captured_text(std::string_view text);

struct WindowAppAndTitle {
  std::optional<std::string> source_app;
  std::optional<std::string> window_title;
};

std::optional<std::string> window_title_text(platform::Windows& windows, platform::WindowHandle window);
WindowAppAndTitle window_app_and_title(platform::Windows& windows, std::optional<platform::WindowHandle> window);

// The visible titled window of the owner's process: the first on the owner's thread, else the
// first of the process.
std::optional<platform::WindowHandle> find_owner_process_window(platform::Windows& windows, std::uint32_t process_id,
                                                                std::optional<std::uint64_t> thread_id);

struct CfHtml {
  std::optional<std::string> source_url;
  std::optional<std::string> page_title;
  std::optional<std::string> html_fragment;

  bool operator==(const CfHtml&) const = default;
};

CfHtml parse_cf_html(std::string_view data);
std::optional<std::string> cf_html_header_value(std::string_view text, std::string_view key);
std::optional<std::uint64_t> cf_html_header_number(std::string_view text, std::string_view key);

CapturedClipContext capture_clip_context(platform::Clipboard& clipboard, platform::Windows& windows);

}  // namespace tallowby::library
