// What the HTTP layers of both systems check in the texts they are given before they use them:
// tokens (methods and header names), hosts, ports, the authority of an address, proxy lists and
// request header lines. Written over the code unit: the Windows layer checks the UTF-16 texts as
// they come, the Linux layer the bytes it has made of them. Units beyond ASCII are never letters,
// digits or punctuation here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"

namespace quelvor::platform::winhttp {

inline constexpr std::size_t kMaxHostLength = 255;

// Letters, digits and the punctuation HTTP allows in methods and header names; not empty.
template <class Unit>
constexpr bool is_token(std::basic_string_view<Unit> s) noexcept {
  constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (const Unit c : s) {
    if (ascii::is_letter_or_digit(c)) continue;
    if (!ascii::is_ascii(c) || kPunctuation.find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}
inline bool is_token(std::string_view s) noexcept {
  return is_token<char>(s);
}

// A host as a request may name it: letters, digits, "-", "." and "_", or an IPv6 address in
// square brackets; at most 255 units.
template <class Unit>
constexpr bool is_valid_host(std::basic_string_view<Unit> host) noexcept {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == Unit{'['}) {
    if (host.size() < 3 || host.back() != Unit{']'}) return false;
    for (const Unit c : host.substr(1, host.size() - 2)) {
      if (!ascii::is_hex_digit(c) && c != Unit{':'} && c != Unit{'.'}) return false;
    }
    return true;
  }
  for (const Unit c : host) {
    if (!ascii::is_letter_or_digit(c) && c != Unit{'-'} && c != Unit{'.'} && c != Unit{'_'}) {
      return false;
    }
  }
  return true;
}
inline bool is_valid_host(std::string_view host) noexcept {
  return is_valid_host<char>(host);
}

// A port as an address or a proxy entry names it: 1 to 5 digits for a number from 1 to 65535.
template <class Unit>
constexpr std::optional<std::uint16_t> parse_port(std::basic_string_view<Unit> digits) noexcept {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const Unit c : digits) {
    if (!ascii::is_digit(c)) return std::nullopt;
    value = value * 10 + (ascii::value_of(c) - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The parts of an address's authority "[user[:password]@]host[:port]", as positions in it.
struct Authority {
  std::size_t host_begin = 0;  // after the last "@", 0 without one
  std::size_t host_length = 0;
  std::uint16_t port = 0;  // 0: none named; an empty port ("host:") names none
};

// nullopt when the host is empty, a "[" is not closed or not followed by ":" or the end, or the
// port is not valid.
template <class Unit>
constexpr std::optional<Authority> split_authority(
    std::basic_string_view<Unit> authority) noexcept {
  constexpr std::size_t npos = std::basic_string_view<Unit>::npos;
  Authority a;
  if (const std::size_t at = authority.rfind(Unit{'@'}); at != npos) a.host_begin = at + 1;
  const std::basic_string_view<Unit> rest = authority.substr(a.host_begin);
  std::size_t host_end = rest.size();
  std::size_t port_begin = npos;
  if (!rest.empty() && rest.front() == Unit{'['}) {
    const std::size_t close = rest.find(Unit{']'});
    if (close == npos) return std::nullopt;
    host_end = close + 1;
    if (host_end < rest.size()) {
      if (rest[host_end] != Unit{':'}) return std::nullopt;
      port_begin = host_end + 1;
    }
  } else if (const std::size_t sep = rest.find(Unit{':'}); sep != npos) {
    host_end = sep;
    port_begin = sep + 1;
  }
  if (host_end == 0) return std::nullopt;
  a.host_length = host_end;
  if (port_begin != npos && port_begin < rest.size()) {
    const auto port = parse_port(rest.substr(port_begin));
    if (!port) return std::nullopt;
    a.port = *port;
  }
  return a;
}

struct ProxyEntry {
  std::string scheme;  // "http", "https", or empty: both
  std::string host;
  std::uint16_t port = 80;
};

// Entries "[scheme=][http://]host[:port]" separated by ";" or blanks; entries for other schemes
// are skipped. nullopt for an entry that cannot be read or a list without a usable entry.
template <class Unit>
std::optional<std::vector<ProxyEntry>> parse_proxy_list(std::basic_string_view<Unit> list) {
  using ascii::equal_ignoring_case;
  using View = std::basic_string_view<Unit>;
  constexpr Unit kSeparators[] = {';', ' ', '\t', '\r', '\n'};
  constexpr Unit kHttpPrefix[] = {':', '/', '/'};
  constexpr Unit kBracketColon[] = {']', ':'};
  std::vector<ProxyEntry> entries;
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t end = list.find_first_of(kSeparators, i, std::size(kSeparators));
    View entry = list.substr(i, end == View::npos ? View::npos : end - i);
    i = end == View::npos ? list.size() : end + 1;
    if (entry.empty()) continue;

    ProxyEntry e;
    if (const std::size_t eq = entry.find(Unit{'='}); eq != View::npos) {
      const View scheme = entry.substr(0, eq);
      entry.remove_prefix(eq + 1);
      if (equal_ignoring_case(scheme, std::string_view("http"))) {
        e.scheme = "http";
      } else if (equal_ignoring_case(scheme, std::string_view("https"))) {
        e.scheme = "https";
      } else {
        continue;  // a proxy for a scheme the library does not speak
      }
    }
    if (const std::size_t sep = entry.find(kHttpPrefix, 0, std::size(kHttpPrefix));
        sep != View::npos) {
      if (!equal_ignoring_case(entry.substr(0, sep), std::string_view("http"))) {
        return std::nullopt;
      }
      entry.remove_prefix(sep + 3);
    }
    const bool bracketed = !entry.empty() && entry.front() == Unit{'['};
    const std::size_t colon =
        bracketed ? entry.find(kBracketColon, 0, std::size(kBracketColon)) : entry.find(Unit{':'});
    const std::size_t host_end = colon == View::npos ? entry.size() : colon + (bracketed ? 1 : 0);
    const View host = entry.substr(0, host_end);
    if (!is_valid_host(host)) return std::nullopt;
    // A valid host is ASCII.
    for (const Unit c : host) e.host += static_cast<char>(c);
    if (colon != View::npos) {
      const auto port = parse_port(entry.substr(host_end + 1));
      if (!port) return std::nullopt;
      e.port = *port;
    }
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}
inline std::optional<std::vector<ProxyEntry>> parse_proxy_list(std::string_view list) {
  return parse_proxy_list<char>(list);
}

// Reads request header lines "Name: value" separated by CR LF, each on its own; empty lines are
// passed over. Calls on_line(name, rest) for each line, with the name without the blanks after it
// and the rest after the colon as it stands. False at the first line with a bare CR or LF, without
// a colon or with a name that is not a token.
template <class Unit, class OnLine>
bool read_header_lines(std::basic_string_view<Unit> block, OnLine&& on_line) {
  using View = std::basic_string_view<Unit>;
  constexpr Unit kCrLf[] = {'\r', '\n'};
  std::size_t i = 0;
  while (i <= block.size()) {
    const std::size_t end = block.find(kCrLf, i, 2);
    const View line = block.substr(i, end == View::npos ? View::npos : end - i);
    i = end == View::npos ? block.size() + 1 : end + 2;
    if (line.empty()) continue;
    if (line.find_first_of(kCrLf, 0, 2) != View::npos) return false;
    const std::size_t colon = line.find(Unit{':'});
    if (colon == View::npos) return false;
    View name = line.substr(0, colon);
    while (!name.empty() && (name.back() == Unit{' '} || name.back() == Unit{'\t'})) {
      name.remove_suffix(1);
    }
    if (!is_token(name)) return false;
    on_line(name, line.substr(colon + 1));
  }
  return true;
}

}  // namespace quelvor::platform::winhttp
