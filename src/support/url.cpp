// The WHATWG URL parser, reduced to absolute URLs: special schemes with authority, dot-segment
// removal and percent-encoding; other schemes with an authority, a path or an opaque path.
#include "support/url.h"

#include "support/hex.h"
#include "support/text.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace tallowby::support {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Relies on hex_value giving a negative number for any character that is not a hex digit.
bool is_ascii_hex(char c) { return hex_value(c) >= 0; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Bytes below 0x20 or above 0x7E are encoded in every set, so DEL and each byte of a non-ASCII
// scalar always become %XX. Each case then adds the printable characters that its set adds to the
// one it builds on.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '^' || c == '|';
  }
  // Reached only with a value outside the enumeration.
  return false;
}

// Works byte by byte, so U+00E9 (bytes C3 A9) comes out as %C3%A9. Text that already holds %XX is
// copied as it is, because '%' is in no set.
void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      append_percent_encoded(out, c);
    } else {
      out += ch;
    }
  }
}

// A '%' followed by two hex digits becomes that byte, so "%41" becomes "A". A '%' without two hex
// digits after it stays literal. The result may hold any byte, NUL and ill-formed UTF-8 included.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view host) {
  // Splits at every dot and keeps empty pieces, so "a..b." gives a, "", b, "" and an empty host
  // gives one empty piece. Callers use back() because there is always at least one piece.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Reads one dotted part: "0x" or "0X" means hex, and a leading 0 with more after it means octal.
// Anything else is decimal. "0x" alone reads as 0, and "08" is refused because 8 is not an octal
// digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Holding the value at 2^32 keeps the multiplication from overflowing on long parts, and the
    // value stays large enough for every range check in parse_ipv4 to refuse it.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: already too large
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." ends in "4". An empty host, whose only piece is
  // empty, ends in no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // All digits counts even when the digits are not a number ("09"): the IPv4 parser then refuses it.
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  // A last part counts when it parses as a number, so "example.0x1f" goes to parse_ipv4 while
  // "example.com" does not.
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is dropped here as in ends_in_a_number. An empty part elsewhere fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 part");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  }
  // Every number but the last is one byte, and the last fills the bytes left. One number may reach
  // 2^32-1; with two, three or four numbers the last must stay below 2^24, 2^16 or 256.
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  // Example: "0x7f.1" gives the numbers 127 and 1. The limit for the last is 2^24, and 1 + (127 <<
  // 24) prints as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 0xFF),
                static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return std::string(text);
}

// --- IPv6 -------------------------------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // Pieces fill from the left. `compress` records the piece index where "::" stood, and the pieces
  // read after it are moved to the end once the text runs out.
  std::array<std::uint16_t, 8> pieces{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  // at() reads past the end as NUL, which matches none of the characters tested below, so
  // lookahead needs no bounds checks.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  // A leading colon is allowed only as the start of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("invalid IPv6 address");
    p += 2;
    compress = ++piece_index;
  }
  while (p < in.size()) {
    if (piece_index == 8) return fail("invalid IPv6 address");
    if (at(p) == ':') {
      if (compress != -1) return fail("invalid IPv6 address");
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A piece takes at most four hex digits. A fifth digit stays in place and then fails the
    // colon-or-end check below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dot after the digits means the piece starts an embedded dotted IPv4 address. Its digits
    // are read again as decimal, and the address needs two pieces, so it may start no later than
    // piece 6.
    if (at(p) == '.') {
      if (length == 0) return fail("invalid IPv6 address");
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return fail("invalid IPv6 address");
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("invalid IPv6 address");
          }
        }
        if (!is_ascii_digit(at(p))) return fail("invalid IPv6 address");
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // A part that starts with 0 may have no further digit, so "01" is refused.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("invalid IPv6 address");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("invalid IPv6 address");
          ++p;
        }
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("invalid IPv6 address");
      break;
    }
    // A colon must be followed by more text, so a single trailing colon, as in "1::2:", fails.
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return fail("invalid IPv6 address");
    } else if (p < in.size()) {
      return fail("invalid IPv6 address");
    }
    pieces[piece_index++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after "::" to the end. For "1::2" the pieces are 1, 2, 0... with
  // compress 1 and piece_index 2. One swap moves the 2 to index 7, giving 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be given.
    return fail("invalid IPv6 address");
  }
  return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1;
  // Starting at 1 means only a run of two or more zeros is compressed, and the strict > keeps the
  // first of equal runs. For example, 1:0:0:2:0:0:0:3 prints as [1:0:0:2::3].
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    // The ':' written after the previous piece and this ':' make "::", and at index 0 both colons
    // are written here. The run's zeros are then skipped, so a run reaching the last piece leaves
    // the text ending in "::".
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(pieces[i]));
    out += text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- host and path ----------------------------------------------------------------------------

// An internationalised name in its ASCII form ("café.example" is "xn--caf-dma.example"), with the
// Unicode mappings (case, width, the ideographic full stop) applied as for a lookup. An ASCII name
// is taken as it is: every name accepted before stays as it was.
Result<std::string> domain_to_ascii(std::string domain) {
  // ASCII names skip libidn2 and come back unchanged, so their case and any punycode labels are
  // judged only by the checks in parse_host that follow.
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return domain;
  if (!is_valid_utf8(domain)) return fail("host is not UTF-8");
  char* converted = nullptr;
  // Non-transitional: "ß" stays a letter of its own, as browsers now read it.
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                reinterpret_cast<std::uint8_t**>(&converted), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // The converted buffer is released with idn2_free on every path, whether or not the conversion
  // succeeded.
  const std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
  if (rc != IDN2_OK || converted == nullptr) return fail("invalid internationalised host");
  return std::string(converted);
}

// Handles three kinds of host. Bracketed text is parsed and printed again as IPv6. A non-special
// scheme's host is refused if it has a forbidden character and is otherwise kept with only C0 and
// non-ASCII bytes encoded. A special scheme's host is decoded, converted to ASCII and lower-cased.
Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return fail("unclosed IPv6 address");
    auto pieces = parse_ipv6(in.substr(1, in.size() - 2));
    if (!pieces) return fail(pieces.error());
    return serialize_ipv6(*pieces);
  }
  if (!special) {
    for (char c : in) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("forbidden host code point");
    }
    std::string out;
    append_encoded(out, in, EncodeSet::c0);
    return out;
  }
  // Decoding comes first, so an encoded byte is judged as the character it stands for:
  // "ex%2Fample" fails on '/'.
  auto domain = domain_to_ascii(percent_decode(in));
  if (!domain) return domain;
  for (char& c : *domain) {
    const auto u = static_cast<unsigned char>(c);
    if (is_forbidden_domain_code_point(u)) return fail("forbidden domain code point");
    // Lower-casing happens here because domain_to_ascii hands ASCII names back as they came.
    c = ascii_lower(c);
  }
  if (domain->empty()) return fail("empty host");
  if (ends_in_a_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

// "C:" or "C|": file URLs keep such a first segment as a drive, never as a host.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// The comparison ignores case, so ".%2E" and "%2E%2e" are double dots too.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string lower;
  for (char c : s) lower += ascii_lower(c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Drops one leading slash, then splits at '/', and also at '\' for special schemes. It resolves
// "." and ".." as it goes and percent-encodes each kept segment. Every segment is written after a
// '/', so empty input gives "/" and "a/../b/" gives "/b/".
std::string parse_path(std::string_view in, bool special, bool file = false) {
  std::vector<std::string> segments;
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (!in.empty() && is_slash(in.front())) in.remove_prefix(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i < in.size() && !is_slash(in[i])) continue;
    const std::string_view segment = in.substr(start, i - start);
    const bool at_end = i == in.size();
    if (is_double_dot(segment)) {
      // ".." never climbs above a file URL's drive.
      const bool at_drive = file && segments.size() == 1 && is_windows_drive_letter(segments[0]);
      if (!segments.empty() && !at_drive) segments.pop_back();
      // A dot segment at the end leaves an empty last segment, so "a/b/.." gives "/a/" and the
      // trailing slash stays.
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::path);
      // Only the first segment of a file path can be a drive, and "C|" is written as "C:".
      if (file && segments.empty() && is_windows_drive_letter(encoded)) encoded[1] = ':';
      segments.push_back(std::move(encoded));
    }
    start = i + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string strip_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

Status<> parse_authority(std::string_view authority, bool special, Url& url) {
  // Splits at the last '@', so in "a@b@host" the user info is "a@b" and its inner '@' is encoded
  // as %40. The user name ends at the first ':' of the user info.
  const std::size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
    if (host_port.empty()) return fail("credentials without a host");
  }
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  // The port colon is the first colon outside brackets, so the colons of an IPv6 literal are never
  // taken for it.
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, port_colon);
  if (host_text.empty()) {
    if (special) return fail("empty host");
    if (port_colon != std::string_view::npos) return fail("port without a host");
    url.host = std::string();
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return fail(host.error());
    url.host = std::move(*host);
  }
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = host_port.substr(port_colon + 1);
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (char c : digits) {
        if (!is_ascii_digit(c)) return fail("invalid port");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // The range is checked after each digit, so a long run of digits cannot overflow.
        if (port > 65535) return fail("port out of range");
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  return ok();
}

// A file URL's authority is a host alone: no user info and no port (':' and '@' are refused as
// host code points); "localhost" and nothing both mean this machine.
Result<std::string> parse_file_host(std::string_view authority) {
  // An empty authority or a drive letter gives an empty host. For a drive, parse_url then reads
  // the authority as the first path segment.
  if (authority.empty() || is_windows_drive_letter(authority)) return std::string();
  auto host = parse_host(authority, true);
  if (!host) return fail(host.error());
  // Compared after parsing, so "LOCALHOST" is lower-cased first and matches as well.
  if (*host == "localhost") return std::string();
  return host;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// file is special but has no default port.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

Result<Url> parse_url(std::string_view text) {
  // The rules are written for text; ill-formed bytes are percent-encoded as U+FFFD.
  const std::string input = strip_input(is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text));
  std::string_view rest = input;
  Url url;

  if (rest.empty() || !is_ascii_alpha(rest.front())) return fail("no scheme");
  std::size_t i = 0;
  while (i < rest.size() && (is_ascii_alpha(rest[i]) || is_ascii_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                             rest[i] == '.')) {
    url.scheme += ascii_lower(rest[i]);
    ++i;
  }
  // The scheme is letters, digits, '+', '-' and '.', starts with a letter and is lower-cased. Text
  // with no ':' right after it, such as "example.com/x", has no scheme.
  if (i == rest.size() || rest[i] != ':') return fail("no scheme");
  rest.remove_prefix(i + 1);
  const bool special = is_special_scheme(url.scheme);

  // The fragment and the query end where they begin; the rest is authority and path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    // emplace keeps "x#" apart from "x": an empty fragment is still present. The query below works
    // the same way.
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query.emplace();
    // Special schemes also encode '\'' in the query.
    append_encoded(*url.query, rest.substr(question + 1), special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // A special scheme always has an authority, even after one slash or none, as in
  // "http:example.com". Other schemes have one only after "//".
  const bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    std::size_t p = 0;
    if (url.scheme == "file") {
      // file: takes at most two slashes before its (possibly empty) host.
      while (p < 2 && p < rest.size() && is_slash(rest[p])) ++p;
      // With fewer than two slashes a file URL has no authority. Putting p past the end selects
      // the empty host below, and all of the rest becomes path.
      if (p < 2) p = rest.size() + 1;
    } else if (special) {
      while (p < rest.size() && is_slash(rest[p])) ++p;
    } else {
      // Non-special: exactly the two slashes that made has_authority true.
      p = 2;
    }
    if (p > rest.size()) {
      url.host = std::string();
    } else {
      std::size_t end = p;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      const std::string_view authority = rest.substr(p, end - p);
      if (url.scheme == "file") {
        auto host = parse_file_host(authority);
        if (!host) return fail(host.error());
        url.host = std::move(*host);
        // A drive letter where the host would be is the path's first segment.
        rest.remove_prefix(is_windows_drive_letter(authority) ? p : end);
      } else {
        auto parsed = parse_authority(authority, special, url);
        if (!parsed) return fail(parsed.error());
        // Keeps the slash that ended the authority, so the path parser sees it.
        rest.remove_prefix(end);
      }
    }
    // A special path is never empty; it is at least "/". A non-special URL with an authority may
    // have an empty path.
    url.path = special ? parse_path(rest, true, url.scheme == "file")
                       : (rest.empty() ? std::string() : parse_path(rest, false));
  } else if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest, false);
  } else {
    // With no authority and no leading slash, the rest is an opaque path: "mailto:a@b" keeps
    // "a@b", encoded with the C0 set only and with no dot segments resolved.
    url.opaque_path = true;
    append_encoded(url.path, rest, EncodeSet::c0);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials are written only when there is a host, and the ':' only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting "//" would read back as an authority. Writing "/." first
    // keeps it a path, so scheme "web" with path "//x" gives "web:/.//x".
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // Only schemes with a default port have a tuple origin; file and every other scheme give "null".
  // A port is written only when it differs from the default, since parse_authority stores none.
  if (!default_port(scheme) || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool is_loopback_host(const Url& url) {
  if (!url.host) return false;
  const std::string& host = *url.host;
  if (host == "localhost" || host == "[::1]") return true;
  // Relies on the host being already serialised: an IPv4 host is in dotted decimal, so "127." plus
  // a valid address covers every address starting with 127.
  return host.rfind("127.", 0) == 0 && parse_ipv4(host).ok();
}

}  // namespace tallowby::support
