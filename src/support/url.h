// Absolute URL parsing after the WHATWG URL rules, for the parts the program needs: scheme,
// user info, host (domain, IPv4, IPv6), port, path, query, fragment and the serialised origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tallowby::support {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised: lower-case domain, dotted IPv4, or [IPv6]
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;      // serialised path, "/..." for hierarchical URLs
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // The whole URL in its normalised text.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise.
  std::string origin() const;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Parses an absolute URL; relative references and malformed input fail.
Result<Url> parse_url(std::string_view text);

// True for "localhost", 127.0.0.0/8 and [::1]: hosts that never leave this machine.
bool is_loopback_host(const Url& url);

}  // namespace tallowby::support
