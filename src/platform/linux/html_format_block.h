// The "HTML Format" block the core's parser reads, made from what an X11 owner offers:
// its text/html and, where the browser gives one, the page's source URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowby::platform::linux_os {

// The text of a browser's clipboard target: UTF-16 with a byte-order mark or in the little-endian
// form browsers use, else UTF-8; invalid sequences replaced.
std::string decode_browser_text(std::string_view bytes);

// The first line of a source-URL target (text/x-moz-url-priv holds the URL, then maybe a title).
std::optional<std::string> source_url_of(std::string_view decoded);

// Version, StartHTML, EndHTML, StartFragment, EndFragment and (when known) SourceURL headers,
// then the HTML with the fragment between the comment markers; offsets in bytes.
std::string html_format_block(std::string_view html, const std::optional<std::string>& source_url);

}  // namespace tallowby::platform::linux_os
