// Address splitting (WinHttpCrackUrl) and redirect targets (resolve_location). Input: a flag byte,
// an address and a Location value, separated by a zero byte, both read as UTF-8 (a byte that is
// not part of a UTF-8 sequence stands for the character of its own value).
//
// A split address must put back together into the address it came from; a redirect target must
// be one that can be requested as it is, and must come back unchanged when written out as an
// absolute address and resolved again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/linux/winhttp_internal.h"
#include "platform/winhttp.h"

namespace {

namespace pf = quelvor::platform;
namespace wh = quelvor::platform::winhttp;
using quelvor::fuzz::printable;
using quelvor::fuzz::utf16_from_utf8;

bool equal_ignoring_case(std::u16string_view a, std::u16string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t c = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

std::string units_text(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return printable(out);
}

// Splits `url` asking for every part, and checks that the parts put back together give it.
void check_crack(const std::u16string& url, bool length_given) {
  pf::WinHttpUrlComponents parts;
  parts.scheme_length = parts.host_name_length = parts.user_name_length = 1;
  parts.password_length = parts.url_path_length = parts.extra_info_length = 1;
  const std::uint32_t length = length_given ? static_cast<std::uint32_t>(url.size()) : 0;
  const bool split = pf::WinHttpCrackUrl(url.c_str(), length, 0, &parts);
  // Without a length the address ends at its first NUL unit.
  const std::u16string_view s =
      length_given ? std::u16string_view(url) : std::u16string_view(url.c_str());
  const std::string what = units_text(s);

  pf::WinHttpUrlComponents bare;
  FUZZ_CHECK(pf::WinHttpCrackUrl(url.c_str(), length, 0, &bare) == split, what);
  if (!split) return;
  FUZZ_CHECK(bare.scheme_number == parts.scheme_number && bare.port == parts.port, what);
  FUZZ_CHECK(bare.scheme == nullptr && bare.host_name == nullptr && bare.url_path == nullptr,
             what + " filled parts that were not asked for");

  const auto view = [&s](const char16_t* at, std::uint32_t n) -> std::optional<std::size_t> {
    if (at < s.data() || at > s.data() + s.size() ||
        n > static_cast<std::size_t>(s.data() + s.size() - at)) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(at - s.data());
  };
  const auto scheme_at = view(parts.scheme, parts.scheme_length);
  const auto user_at = view(parts.user_name, parts.user_name_length);
  const auto password_at = view(parts.password, parts.password_length);
  const auto host_at = view(parts.host_name, parts.host_name_length);
  const auto path_at = view(parts.url_path, parts.url_path_length);
  const auto extra_at = view(parts.extra_info, parts.extra_info_length);
  FUZZ_CHECK(scheme_at && user_at && password_at && host_at && path_at && extra_at,
             what + " a part points outside the address");

  const std::u16string_view scheme = s.substr(0, parts.scheme_length);
  FUZZ_CHECK(*scheme_at == 0, what);
  FUZZ_CHECK(
      (parts.scheme_number == pf::kInternetSchemeHttp && equal_ignoring_case(scheme, u"http")) ||
          (parts.scheme_number == pf::kInternetSchemeHttps &&
           equal_ignoring_case(scheme, u"https")),
      what + " scheme");
  std::size_t at = parts.scheme_length;
  FUZZ_CHECK(s.substr(at, 3) == u"://", what);
  at += 3;
  // The authority runs to the path and holds no "/", "?" or "#".
  FUZZ_CHECK(*path_at >= *host_at + parts.host_name_length, what);
  FUZZ_CHECK(s.substr(at, *path_at - at).find_first_of(u"/?#") == std::u16string_view::npos,
             what + " authority");
  // user[:password]@ in front of the host.
  if (*host_at > at) {
    const std::size_t sign = *host_at - 1;
    FUZZ_CHECK(s[sign] == u'@' && *user_at == at, what + " user name");
    const std::size_t user_end = at + parts.user_name_length;
    FUZZ_CHECK(user_end <= sign, what + " user name");
    if (user_end < sign) {
      FUZZ_CHECK(s[user_end] == u':' && *password_at == user_end + 1 &&
                     user_end + 1 + parts.password_length == sign,
                 what + " password");
    } else {
      FUZZ_CHECK(parts.password_length == 0, what + " password");
    }
  } else {
    FUZZ_CHECK(parts.user_name_length == 0 && parts.password_length == 0, what + " user name");
  }
  FUZZ_CHECK(parts.host_name_length > 0, what + " host");
  const std::u16string_view host = s.substr(*host_at, parts.host_name_length);
  FUZZ_CHECK(host.find(u'@') == std::u16string_view::npos, what + " host");

  // The port, named after a colon or the scheme's own.
  at = *host_at + parts.host_name_length;
  const std::u16string_view port_text = s.substr(at, *path_at - at);
  const std::uint16_t scheme_port = parts.scheme_number == pf::kInternetSchemeHttps ? 443 : 80;
  if (port_text.empty() || port_text == u":") {
    FUZZ_CHECK(parts.port == scheme_port, what + " default port");
  } else {
    unsigned value = 0;
    bool number = port_text[0] == u':' && port_text.size() <= 6;
    for (char16_t c : port_text.substr(1)) {
      number = number && c >= u'0' && c <= u'9';
      value = value * 10 + (c - u'0');
    }
    FUZZ_CHECK(number && value == parts.port, what + " port " + std::to_string(parts.port));
  }

  // The path from "/", then the query and fragment to the end.
  at = *path_at;
  FUZZ_CHECK(parts.url_path_length == 0 || s[at] == u'/', what + " path");
  at += parts.url_path_length;
  FUZZ_CHECK(*extra_at == at && at + parts.extra_info_length == s.size(), what + " extra");
  FUZZ_CHECK(parts.extra_info_length == 0 || s[at] == u'?' || s[at] == u'#', what + " extra");
  FUZZ_CHECK(
      s.substr(*path_at, parts.url_path_length).find_first_of(u"?#") == std::u16string_view::npos,
      what + " a ? or # in the path");
}

std::string absolute(const wh::Address& a) {
  return (a.secure ? "https://" : "http://") + a.authority() + a.target;
}

std::string address_text(const wh::Address& a) {
  return absolute(a) + " (port " + std::to_string(a.port) + ")";
}

// A target that a request line can carry as it is.
bool plain_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '#') return false;
  }
  return true;
}

void check_resolve(const wh::Address& base, std::string_view location) {
  const std::optional<wh::Address> to = wh::resolve_location(base, location);
  if (!to) return;
  const std::string what = "base " + address_text(base) + " location " + printable(location) +
                           " gave " + address_text(*to);
  FUZZ_CHECK(wh::is_valid_host(to->host) && to->port != 0 && plain_target(to->target), what);

  // Resolving the result written out in full answers the result itself.
  const std::optional<wh::Address> again = wh::resolve_location(base, absolute(*to));
  FUZZ_CHECK(again && again->secure == to->secure && again->host == to->host &&
                 again->port == to->port && again->target == to->target,
             what + (again ? " then " + address_text(*again) : " then nothing"));

  // The split of the same address agrees on scheme, host and port.
  const std::u16string wide = utf16_from_utf8(absolute(*to));
  pf::WinHttpUrlComponents parts;
  parts.host_name_length = 1;
  FUZZ_CHECK(pf::WinHttpCrackUrl(wide.c_str(), static_cast<std::uint32_t>(wide.size()), 0, &parts),
             what + " cannot be split");
  const std::u16string_view host(parts.host_name, parts.host_name_length);
  FUZZ_CHECK(parts.port == to->port &&
                 (parts.scheme_number == pf::kInternetSchemeHttps) == to->secure &&
                 host == utf16_from_utf8(to->host),
             what + " splits otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const bool length_given = in.flag();
  const std::string_view first = in.field();
  const std::string_view location = in.rest();

  const std::u16string url = utf16_from_utf8(first);
  check_crack(url, length_given);
  check_crack(utf16_from_utf8(location), length_given);

  // The first field as a page address, when it is one; otherwise a fixed one.
  wh::Address base{false, "books.example", 80, "/books/896/index.html?page=2"};
  if (const auto page = wh::resolve_location(base, first)) base = *page;
  check_resolve(base, first);
  check_resolve(base, location);
  return 0;
}
