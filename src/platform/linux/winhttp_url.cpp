// Addresses for the HTTP library stand-in: splitting, redirect targets and the proxy that serves
// one; the conversions of the texts it is given. Hosts, ports and proxy lists are checked as on
// Windows (shared/winhttp_names.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "platform/codepage.h"
#include "platform/linux/winhttp_internal.h"
#include "platform/winhttp.h"

namespace quelvor::platform {
namespace winhttp {
namespace {

// npos of narrow views; find_any returns it as well for wide input.
constexpr std::size_t npos = std::string_view::npos;

// Positions of the parts of an absolute address "scheme://[user[:password]@]host[:port]path?x#y".
struct Split {
  // Every position is an index into the string given to split_address. A part that is absent keeps
  // begin and length 0.
  std::size_t scheme_length = 0;
  std::size_t user_begin = 0, user_length = 0;
  std::size_t password_begin = 0, password_length = 0;
  std::size_t host_begin = 0, host_length = 0;
  std::uint16_t port = 0;  // 0: none named
  std::size_t path_begin = 0, path_length = 0;
  std::size_t extra_begin = 0, extra_length = 0;
};

// Only units below 0x80 are compared, so a wide unit such as 0x13A is never mistaken for ':'
// (0x3A).
template <class Char>
std::size_t find_any(std::basic_string_view<Char> s, std::string_view set, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    const auto c = static_cast<unsigned>(s[i]);
    if (c < 0x80 && set.find(static_cast<char>(c)) != npos) return i;
  }
  return npos;
}

template <class Char>
std::optional<Split> split_address(std::basic_string_view<Char> s) {
  Split p;
  // The first of ":/?#" must be a colon after a letter-led scheme, followed by "//". So "/x", ":x"
  // and "h/x:" all fail.
  const std::size_t colon = find_any(s, ":/?#", 0);
  if (colon == npos || colon == 0 || static_cast<unsigned>(s[colon]) != ':') return std::nullopt;
  if (!ascii::is_letter(s[0])) return std::nullopt;
  p.scheme_length = colon;
  if (s.size() < colon + 3 || static_cast<unsigned>(s[colon + 1]) != '/' ||
      static_cast<unsigned>(s[colon + 2]) != '/') {
    return std::nullopt;
  }
  const std::size_t authority_begin = colon + 3;
  // The authority runs to the first "/", "?" or "#" after the "//", or to the end.
  std::size_t authority_end = find_any(s, "/?#", authority_begin);
  if (authority_end == npos) authority_end = s.size();

  const auto authority =
      split_authority(s.substr(authority_begin, authority_end - authority_begin));
  if (!authority) return std::nullopt;
  // split_authority gives positions within the authority, so they are shifted to positions in s.
  const std::size_t host_begin = authority_begin + authority->host_begin;
  if (host_begin > authority_begin) {
    const std::size_t user_end = host_begin - 1;
    // Searching only up to the '@' keeps the port's colon from being read as the password
    // separator.
    std::size_t sep = find_any(s.substr(0, user_end), ":", authority_begin);
    p.user_begin = authority_begin;
    p.user_length = (sep == npos ? user_end : sep) - authority_begin;
    if (sep != npos) {
      p.password_begin = sep + 1;
      p.password_length = user_end - sep - 1;
    }
  }

  p.host_begin = host_begin;
  p.host_length = authority->host_length;
  p.port = authority->port;

  p.path_begin = authority_end;
  if (authority_end < s.size() && static_cast<unsigned>(s[authority_end]) == '/') {
    std::size_t path_end = find_any(s, "?#", authority_end);
    if (path_end == npos) path_end = s.size();
    p.path_length = path_end - authority_end;
  }
  // The extra part holds everything after the path, query and fragment together.
  p.extra_begin = p.path_begin + p.path_length;
  p.extra_length = s.size() - p.extra_begin;
  return p;
}

// The scheme number of "http" or "https" in any letter case; 0 for anything else.
template <class Char>
int scheme_number(std::basic_string_view<Char> scheme) {
  if (ascii::equal_ignoring_case(scheme, std::string_view("http"))) return kInternetSchemeHttp;
  if (ascii::equal_ignoring_case(scheme, std::string_view("https"))) return kInternetSchemeHttps;
  return 0;
}

std::uint16_t default_port(bool secure) {
  return secure ? kInternetDefaultHttpsPort : kInternetDefaultHttpPort;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  // For example, "/a/b/../c/./d" gives "/a/c/d": "/a" and "/b" are copied, "/../" drops "/b", and
  // "/./" is skipped.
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
      const std::size_t cut = out.rfind('/');
      // With no '/' left in the output, it becomes empty; going above the root removes nothing
      // more.
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// Only spaces and tabs are trimmed.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The target of a path and query: dot segments gone, "/" for an empty path, escaped.
std::string make_target(std::string_view path, std::string_view query) {
  std::string p = remove_dot_segments(path);
  // For example, "" and "a" become "/" and "/a". The query keeps its '?' and is escaped on its
  // own.
  if (p.empty() || p.front() != '/') p.insert(0, 1, '/');
  return escape_target(p) + escape_target(query);
}

}  // namespace

// A null text is empty. kWinHttpLengthToNul reads up to the first NUL; any other length is taken
// as given.
std::u16string_view wide_view(const char16_t* text, std::uint32_t length) {
  if (text == nullptr) return {};
  if (length == kWinHttpLengthToNul) return std::u16string_view(text);
  return std::u16string_view(text, length);
}

// Code page 936 keeps ASCII as it is; ASCII text is converted here directly.
std::string to_code_page(std::u16string_view text) {
  if (ascii::all_ascii(text)) return std::string(text.begin(), text.end());
  // The size cap keeps the count within the int that the conversion call takes. A failed
  // conversion gives an empty result.
  if (text.size() > 0x3FFFFFFF) return {};
  const int units = static_cast<int>(text.size());
  const int n =
      WideCharToMultiByte(kCodePage936, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  // The first call measured the bytes needed; this one fills a string of exactly that size.
  WideCharToMultiByte(kCodePage936, 0, text.data(), units, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

std::u16string from_code_page(std::string_view bytes) {
  if (ascii::all_ascii(bytes)) return std::u16string(bytes.begin(), bytes.end());
  // Same size cap and empty result on failure as to_code_page.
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
    // A high surrogate followed by a low one makes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD.
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  return out;
}

std::string escape_target(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, space, DEL and every byte from 0x80 up become %XX in uppercase, so "é" in
    // UTF-8 becomes "%C3%A9". '%' is kept, so escaped input passes through unchanged.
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

std::string Address::authority() const {
  // The host alone when the port is the scheme's default; otherwise host, colon and port.
  if (port == default_port(secure)) return host;
  return host + ":" + std::to_string(port);
}

std::optional<Address> resolve_location(const Address& base, std::string_view location) {
  // Surrounding blanks and any fragment are dropped, and an empty location fails.
  std::string_view loc = trim_blanks(location);
  if (const std::size_t hash = loc.find('#'); hash != npos) loc = loc.substr(0, hash);
  if (loc.empty()) return std::nullopt;

  // A scheme is letters, digits, "+", "-" and "." in front of a colon, before any "/" or "?".
  std::size_t scheme_end = 0;
  // "a/b:c" has no scheme, since '/' stops the scan before the colon. "mailto:x" has one, but it
  // fails below because its scheme is neither http nor https.
  if (ascii::is_letter(loc[0])) {
    std::size_t i = 1;
    while (i < loc.size()) {
      const char c = loc[i];
      if (!ascii::is_letter_or_digit(c) && c != '+' && c != '-' && c != '.') break;
      ++i;
    }
    if (i < loc.size() && loc[i] == ':') scheme_end = i;
  }

  std::string absolute;
  if (scheme_end > 0) {
    absolute = loc;
  } else if (loc.starts_with("//")) {
    // A location that starts with "//" keeps the base's scheme.
    absolute = (base.secure ? "https:" : "http:") + std::string(loc);
  }
  if (!absolute.empty()) {
    const std::string_view s = absolute;
    const auto split = split_address(s);
    if (!split) return std::nullopt;
    const int scheme = scheme_number(s.substr(0, split->scheme_length));
    if (scheme == 0) return std::nullopt;
    Address to;
    to.secure = scheme == kInternetSchemeHttps;
    to.host = std::string(s.substr(split->host_begin, split->host_length));
    // The host must pass the same check that WinHttpConnect applies.
    if (!is_valid_host(to.host)) return std::nullopt;
    to.port = split->port != 0 ? split->port : default_port(to.secure);
    to.target = make_target(s.substr(split->path_begin, split->path_length),
                            s.substr(split->extra_begin, split->extra_length));
    return to;
  }

  // A relative location keeps the base's scheme, host and port.
  Address to = base;
  const std::string_view base_target = base.target;
  // The base's query never takes part in resolving.
  const std::string_view base_path = base_target.substr(0, base_target.find('?'));
  const std::size_t query_at = loc.find('?');
  const std::string_view path = loc.substr(0, query_at);
  const std::string_view query = query_at == npos ? std::string_view() : loc.substr(query_at);
  if (path.empty()) {
    // An empty path keeps the base path with the new query, so base "/a/b?x" and location "?y"
    // give "/a/b?y".
    to.target = escape_target(base_path) + escape_target(query);
  } else if (path.front() == '/') {
    to.target = make_target(path, query);
  } else {
    const std::size_t slash = base_path.rfind('/');
    // The path is merged after the last '/' of the base. Base "/a/b?x" and location "c/../d" give
    // "/a/c/../d", which make_target turns into "/a/d".
    std::string merged(base_path.substr(0, slash == npos ? 0 : slash + 1));
    merged += path;
    to.target = make_target(merged, query);
  }
  return to;
}

// An entry for the request's scheme wins over an entry with no scheme. Null means the request goes
// without a proxy.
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
  const std::u16string_view s =
      winhttp::wide_view(url, url_length == 0 ? kWinHttpLengthToNul : url_length);
  const auto split = winhttp::split_address(s);
  if (!split) return false;
  const int scheme = winhttp::scheme_number(s.substr(0, split->scheme_length));
  if (scheme == 0) return false;

  WinHttpUrlComponents& c = *components;
  // The parts are pointers into the caller's url, not copies.
  const auto give = [&s](std::uint32_t& length, const char16_t*& at, std::size_t begin,
                         std::size_t n) {
    // A part whose length field is 0 was not asked for, and it is left untouched.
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
  // With no port in the address, the scheme's default port is given.
  c.port = split->port != 0 ? split->port : winhttp::default_port(scheme == kInternetSchemeHttps);
  return true;
}

}  // namespace quelvor::platform
