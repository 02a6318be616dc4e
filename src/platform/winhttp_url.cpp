// Addresses for the HTTP library stand-in: splitting, redirect targets, hosts and proxy lists.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/winhttp.h"
#include "platform/winhttp_internal.h"

namespace quelvor::platform {
namespace winhttp {
namespace {

// Upper bound on the whole host text checked by is_valid_host, with any brackets counted.
constexpr std::size_t kMaxHostLength = 255;
constexpr std::size_t npos = std::string_view::npos;

// These helpers are ASCII-only: values of 0x80 and above are neither letters nor digits and keep
// their case.
constexpr bool is_alpha(unsigned c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(unsigned c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr unsigned to_lower(unsigned c) noexcept {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Positions of the parts of an absolute address "scheme://[user[:password]@]host[:port]path?x#y".
struct Split {
  std::size_t scheme_length = 0;
  std::size_t user_begin = 0, user_length = 0;
  std::size_t password_begin = 0, password_length = 0;
  std::size_t host_begin = 0, host_length = 0;
  std::uint16_t port = 0;  // 0: none named
  // path_begin is the end of the authority even when there is no path, so the extra part starts at
  // the same spot; path_length is then 0.
  std::size_t path_begin = 0, path_length = 0;
  // The extra part runs from the first "?" or "#" after the path to the end of the address.
  std::size_t extra_begin = 0, extra_length = 0;
};

// Only ASCII units are compared with `set`, so a wide or negative char unit never matches; npos
// means nothing was found at or after `from`.
template <class Char>
std::size_t find_any(std::basic_string_view<Char> s, std::string_view set, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    const auto c = static_cast<unsigned>(s[i]);
    if (c < 0x80 && set.find(static_cast<char>(c)) != npos) return i;
  }
  return npos;
}

// At most five digits, so 99999 is the largest value and cannot overflow; 0 and anything above
// 65535 are rejected, and leading zeros are allowed ("00080" gives 80).
template <class Char>
std::optional<std::uint16_t> parse_port(std::basic_string_view<Char> digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (Char c : digits) {
    const auto u = static_cast<unsigned>(c);
    if (!is_digit(u)) return std::nullopt;
    value = value * 10 + (u - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Returns positions into `s`, not copies, so the string has to outlive the result; only the first
// letter of the scheme is checked here, and scheme_number decides what is accepted.
template <class Char>
std::optional<Split> split_address(std::basic_string_view<Char> s) {
  Split p;
  const std::size_t colon = find_any(s, ":/?#", 0);
  // The first of ":/?#" has to be a colon, so "/a:b" or "?x:" is not absolute, and an empty scheme
  // (":") is rejected.
  if (colon == npos || colon == 0 || static_cast<unsigned>(s[colon]) != ':') return std::nullopt;
  if (!is_alpha(static_cast<unsigned>(s[0]))) return std::nullopt;
  p.scheme_length = colon;
  if (s.size() < colon + 3 || static_cast<unsigned>(s[colon + 1]) != '/' ||
      static_cast<unsigned>(s[colon + 2]) != '/') {
    return std::nullopt;
  }
  const std::size_t authority_begin = colon + 3;
  std::size_t authority_end = find_any(s, "/?#", authority_begin);
  if (authority_end == npos) authority_end = s.size();

  std::size_t host_begin = authority_begin;
  for (std::size_t i = authority_end; i > authority_begin; --i) {
    if (static_cast<unsigned>(s[i - 1]) == '@') {
      host_begin = i;
      break;
    }
  }
  if (host_begin > authority_begin) {
    const std::size_t user_end = host_begin - 1;
    // The first colon in the user part separates the password; without one the whole part is the
    // user name and the password stays empty.
    std::size_t sep = find_any(s.substr(0, user_end), ":", authority_begin);
    p.user_begin = authority_begin;
    p.user_length = (sep == npos ? user_end : sep) - authority_begin;
    if (sep != npos) {
      p.password_begin = sep + 1;
      p.password_length = user_end - sep - 1;
    }
  }

  std::size_t host_end = authority_end;
  std::size_t port_begin = npos;
  // A bracketed host keeps its brackets, and after "]" only ":port" or the end of the authority
  // may follow.
  if (host_begin < authority_end && static_cast<unsigned>(s[host_begin]) == '[') {
    const std::size_t close = find_any(s.substr(0, authority_end), "]", host_begin);
    if (close == npos) return std::nullopt;
    host_end = close + 1;
    if (host_end < authority_end) {
      if (static_cast<unsigned>(s[host_end]) != ':') return std::nullopt;
      port_begin = host_end + 1;
    }
  } else {
    // An unbracketed host ends at its first colon, so a second colon lands in the port digits and
    // parse_port rejects it.
    const std::size_t sep = find_any(s.substr(0, authority_end), ":", host_begin);
    if (sep != npos) {
      host_end = sep;
      port_begin = sep + 1;
    }
  }
  if (host_end == host_begin) return std::nullopt;
  p.host_begin = host_begin;
  p.host_length = host_end - host_begin;
  // An empty port ("host:") is the default port.
  if (port_begin != npos && port_begin < authority_end) {
    // Any port text that parse_port refuses fails the whole address rather than being ignored.
    const auto port = parse_port(s.substr(port_begin, authority_end - port_begin));
    if (!port) return std::nullopt;
    p.port = *port;
  }

  p.path_begin = authority_end;
  if (authority_end < s.size() && static_cast<unsigned>(s[authority_end]) == '/') {
    std::size_t path_end = find_any(s, "?#", authority_end);
    if (path_end == npos) path_end = s.size();
    p.path_length = path_end - authority_end;
  }
  p.extra_begin = p.path_begin + p.path_length;
  p.extra_length = s.size() - p.extra_begin;
  return p;
}

// The scheme number of "http" or "https" in any letter case; 0 for anything else.
template <class Char>
int scheme_number(std::basic_string_view<Char> scheme) {
  // Any non-ASCII unit makes the scheme unknown; "HTTPS" and "Http" are lowered before the
  // comparison.
  std::string ascii;
  for (Char c : scheme) {
    const auto u = static_cast<unsigned>(c);
    if (u >= 0x80) return 0;
    ascii += static_cast<char>(to_lower(u));
  }
  if (ascii == "http") return kInternetSchemeHttp;
  if (ascii == "https") return kInternetSchemeHttps;
  return 0;
}

// The port an address has when it names none, chosen by security.
std::uint16_t default_port(bool secure) {
  return secure ? kInternetDefaultHttpsPort : kInternetDefaultHttpPort;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // A "/.." step drops the last output segment with its slash: "/a/b" and "/../d" give "/a"
      // and "/d", ending as "/a/d".
      const std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A plain segment is copied with its leading slash up to the next one, so "/a/b" copies "/a"
      // first.
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// Only spaces and tabs are trimmed, not line breaks.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The target of a path and query: dot segments gone, "/" for an empty path, escaped.
std::string make_target(std::string_view path, std::string_view query) {
  std::string p = remove_dot_segments(path);
  // A merged path can lack the leading slash, for a base without one, and an empty path becomes
  // "/".
  if (p.empty() || p.front() != '/') p.insert(0, 1, '/');
  return escape_target(p) + escape_target(query);
}

}  // namespace

// kWinHttpLengthToNul asks for the text up to its NUL unit; a null pointer gives the empty view
// whatever the length.
std::u16string_view wide_view(const char16_t* text, std::uint32_t length) {
  if (text == nullptr) return {};
  if (length == kWinHttpLengthToNul) return std::u16string_view(text);
  return std::u16string_view(text, length);
}

// Code page 936 keeps ASCII as it is; ASCII text is converted here directly.
template <class Unit>
bool all_ascii(std::basic_string_view<Unit> text) {
  for (Unit u : text) {
    if (static_cast<std::uint32_t>(u) >= 0x80) return false;
  }
  return true;
}

// The empty string comes back both for empty input and when conversion fails.
std::string to_code_page(std::u16string_view text) {
  if (all_ascii(text)) return std::string(text.begin(), text.end());
  // The cap keeps the unit count within int for the conversion calls.
  if (text.size() > 0x3FFFFFFF) return {};
  const int units = static_cast<int>(text.size());
  // The first call only measures the output; the second fills a buffer of exactly that size.
  const int n =
      WideCharToMultiByte(kCodePage936, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kCodePage936, 0, text.data(), units, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// Like to_code_page in the other direction, with the same size cap and two-call sizing.
std::u16string from_code_page(std::string_view bytes) {
  if (all_ascii(bytes)) return std::u16string(bytes.begin(), bytes.end());
  if (bytes.size() > 0x3FFFFFFF) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, nullptr, 0);
  if (n <= 0) return {};
  std::u16string units(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, units.data(), n);
  return units;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Any surrogate that is not part of such a pair is written as U+FFFD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only ASCII letters are folded; other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_valid_host(std::string_view host) noexcept {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == '[') {
    // A bracketed host needs something between the brackets and may hold only hex digits, ":" and
    // ".", so "[::1]" passes and "[]" fails.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const auto u = static_cast<unsigned char>(c);
      const bool hex = is_digit(u) || (to_lower(u) >= 'a' && to_lower(u) <= 'f');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  // A name host may hold only ASCII letters, digits, "-", "." and "_"; percent signs and non-ASCII
  // bytes are rejected.
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_alpha(u) && !is_digit(u) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::string escape_target(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // Spaces, control bytes, DEL and every byte from 0x80 are written as %XX in upper-case hex (a
    // space gives "%20"); "%" itself is copied, so escapes already present stay as they are.
    if (u <= 0x20 || u >= 0x7F) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The port is left out when it is the default for the address's security, so a secure address on
// the HTTPS default port gives only its host.
std::string Address::authority() const {
  if (port == default_port(secure)) return host;
  return host + ":" + std::to_string(port);
}

std::optional<Address> resolve_location(const Address& base, std::string_view location) {
  std::string_view loc = trim_blanks(location);
  // The fragment is dropped before anything else; a location that is only a fragment or blanks
  // resolves to nothing.
  if (const std::size_t hash = loc.find('#'); hash != npos) loc = loc.substr(0, hash);
  if (loc.empty()) return std::nullopt;

  // A scheme is letters, digits, "+", "-" and "." in front of a colon, before any "/" or "?".
  std::size_t scheme_end = 0;
  if (is_alpha(static_cast<unsigned char>(loc[0]))) {
    std::size_t i = 1;
    while (i < loc.size()) {
      const auto u = static_cast<unsigned char>(loc[i]);
      if (!is_alpha(u) && !is_digit(u) && u != '+' && u != '-' && u != '.') break;
      ++i;
    }
    // Without a colon after the letters there is no scheme, so "a/b:c" is a relative path, while
    // "a:b" counts as a scheme and later fails to split.
    if (i < loc.size() && loc[i] == ':') scheme_end = i;
  }

  std::string absolute;
  if (scheme_end > 0) {
    absolute = loc;
  } else if (loc.starts_with("//")) {
    // A network-path location ("//host/x") takes the base's scheme.
    absolute = (base.secure ? "https:" : "http:") + std::string(loc);
  }
  if (!absolute.empty()) {
    const std::string_view s = absolute;
    const auto split = split_address(s);
    // An absolute location gets no user or password in the result, and its scheme must be http or
    // https.
    if (!split) return std::nullopt;
    const int scheme = scheme_number(s.substr(0, split->scheme_length));
    if (scheme == 0) return std::nullopt;
    Address to;
    to.secure = scheme == kInternetSchemeHttps;
    to.host = std::string(s.substr(split->host_begin, split->host_length));
    if (!is_valid_host(to.host)) return std::nullopt;
    // Without an explicit port, the default for the new scheme applies, not the base's port.
    to.port = split->port != 0 ? split->port : default_port(to.secure);
    to.target = make_target(s.substr(split->path_begin, split->path_length),
                            s.substr(split->extra_begin, split->extra_length));
    return to;
  }

  // A relative location keeps the base's host, port and security and changes only the target.
  Address to = base;
  const std::string_view base_target = base.target;
  const std::string_view base_path = base_target.substr(0, base_target.find('?'));
  const std::size_t query_at = loc.find('?');
  const std::string_view path = loc.substr(0, query_at);
  const std::string_view query = query_at == npos ? std::string_view() : loc.substr(query_at);
  // A query-only location keeps the base path: base "/a/b?x" with "?y" gives "/a/b?y".
  if (path.empty()) {
    to.target = escape_target(base_path) + escape_target(query);
  } else if (path.front() == '/') {
    to.target = make_target(path, query);
  } else {
    // The last segment of the base path is replaced: base "/a/b?x" with "c?y" gives "/a/c?y", and
    // "../d" under "/a/b/c" gives "/a/d".
    const std::size_t slash = base_path.rfind('/');
    std::string merged(base_path.substr(0, slash == npos ? 0 : slash + 1));
    merged += path;
    to.target = make_target(merged, query);
  }
  return to;
}

// Any malformed entry fails the whole list, entries for other schemes are skipped, and a list that
// ends up empty also gives nothing.
std::optional<std::vector<ProxyEntry>> parse_proxy_list(std::string_view list) {
  std::vector<ProxyEntry> entries;
  std::size_t i = 0;
  while (i < list.size()) {
    // Entries are separated by ";", spaces, tabs and line breaks; runs of separators give empty
    // entries, which are skipped.
    const std::size_t end = list.find_first_of("; \t\r\n", i);
    std::string_view entry = list.substr(i, end == npos ? npos : end - i);
    i = end == npos ? list.size() : end + 1;
    if (entry.empty()) continue;

    ProxyEntry e;
    // A "scheme=" prefix limits the entry to that scheme; an empty or unknown scheme name skips
    // the entry.
    if (const std::size_t eq = entry.find('='); eq != npos) {
      const std::string_view scheme = entry.substr(0, eq);
      entry.remove_prefix(eq + 1);
      if (equal_ignoring_case(scheme, "http")) {
        e.scheme = "http";
      } else if (equal_ignoring_case(scheme, "https")) {
        e.scheme = "https";
      } else {
        continue;  // a proxy for a scheme this library does not speak
      }
    }
    if (const std::size_t sep = entry.find("://"); sep != npos) {
      if (!equal_ignoring_case(entry.substr(0, sep), "http")) return std::nullopt;
      entry.remove_prefix(sep + 3);
    }
    const bool bracketed = !entry.empty() && entry.front() == '[';
    // In a bracketed host only "]:" starts the port, and the host keeps its closing bracket:
    // "[::1]:8080" gives host "[::1]" and port 8080.
    const std::size_t colon = bracketed ? entry.find("]:") : entry.find(':');
    const std::size_t host_end = colon == npos ? entry.size() : colon + (bracketed ? 1 : 0);
    e.host = std::string(entry.substr(0, host_end));
    if (!is_valid_host(e.host)) return std::nullopt;
    if (colon != npos) {
      // "host:" with nothing after the colon fails, since parse_port refuses an empty port.
      const auto port = parse_port(entry.substr(host_end + 1));
      if (!port) return std::nullopt;
      e.port = *port;
    }
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

// An entry for the exact scheme wins over one without a scheme; the pointer is into `entries` and
// is valid only while that vector is unchanged.
const ProxyEntry* proxy_for(const std::vector<ProxyEntry>& entries, bool secure) {
  const std::string_view scheme = secure ? "https" : "http";
  for (const ProxyEntry& e : entries) {
    if (e.scheme == scheme) return &e;
  }
  for (const ProxyEntry& e : entries) {
    if (e.scheme.empty()) return &e;
  }
  return nullptr;
}

}  // namespace winhttp

bool WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length, std::uint32_t flags,
                     WinHttpUrlComponents* components) {
  if (url == nullptr || flags != 0 || components == nullptr ||
      components->struct_size != sizeof(WinHttpUrlComponents)) {
    return false;
  }
  // A length of 0 means the URL ends at its NUL unit.
  const std::u16string_view s =
      winhttp::wide_view(url, url_length == 0 ? kWinHttpLengthToNul : url_length);
  const auto split = winhttp::split_address(s);
  if (!split) return false;
  const int scheme = winhttp::scheme_number(s.substr(0, split->scheme_length));
  if (scheme == 0) return false;

  WinHttpUrlComponents& c = *components;
  // Only the parts whose caller length is nonzero are filled; they point into the caller's URL,
  // and their lengths are in UTF-16 units.
  const auto give = [&s](std::uint32_t& length, const char16_t*& at, std::size_t begin,
                         std::size_t n) {
    if (length == 0) return;
    at = s.data() + begin;
    length = static_cast<std::uint32_t>(n);
  };
  give(c.scheme_length, c.scheme, 0, split->scheme_length);
  give(c.host_name_length, c.host_name, split->host_begin, split->host_length);
  give(c.user_name_length, c.user_name, split->user_begin, split->user_length);
  give(c.password_length, c.password, split->password_begin, split->password_length);
  give(c.url_path_length, c.url_path, split->path_begin, split->path_length);
  give(c.extra_info_length, c.extra_info, split->extra_begin, split->extra_length);
  c.scheme_number = scheme;
  // When the URL names no port, the default for its scheme is reported.
  c.port = split->port != 0 ? split->port : winhttp::default_port(scheme == kInternetSchemeHttps);
  return true;
}

}  // namespace quelvor::platform
