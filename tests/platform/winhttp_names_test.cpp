// The checks both systems' HTTP layers make on the texts they are given, over bytes (Linux) and
// over UTF-16 units (Windows): the two must agree on every text, and a unit beyond ASCII must
// never pass for the ASCII character in its low byte.
#include "platform/shared/winhttp_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvor::platform::winhttp {
namespace {

// Each ASCII char becomes the UTF-16 unit of the same value, so both overloads see the same text.
std::u16string widened(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// U+0161 and U+012E: their low bytes are 'a' and '.', which would pass if units were narrowed.
constexpr char16_t kLooksLikeA = u'\u0161';
constexpr char16_t kLooksLikeDot = u'\u012E';

// is_token, is_valid_host and parse_port must give the same answer for the bytes and for their
// UTF-16 units.
TEST(WinHttpNames, TokensHostsAndPortsAgreeOverBothUnits) {
  struct Case {
    std::string_view text;
    bool token;
    bool host;
    std::optional<std::uint16_t> port;
  };
  // "[::1]" is a host but not a token. For ports, leading zeros ("008080"), zero, 65536 and
  // trailing letters are all refused even though each text is a token and a host.
  const Case cases[] = {
      {"GET", true, true, std::nullopt},
      {"X-Custom_1", true, true, std::nullopt},
      {"a.b-c", true, true, std::nullopt},
      {"", false, false, std::nullopt},
      {"a b", false, false, std::nullopt},
      {"a:b", false, false, std::nullopt},
      {"[::1]", false, true, std::nullopt},
      {"[::1", false, false, std::nullopt},
      {"80", true, true, 80},
      {"1", true, true, 1},
      {"65535", true, true, 65535},
      {"0", true, true, std::nullopt},
      {"65536", true, true, std::nullopt},
      {"008080", true, true, std::nullopt},
      {"8a", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::u16string wide = widened(c.text);
    EXPECT_EQ(is_token(c.text), c.token);
    EXPECT_EQ(is_token(std::u16string_view(wide)), c.token);
    EXPECT_EQ(is_valid_host(c.text), c.host);
    EXPECT_EQ(is_valid_host(std::u16string_view(wide)), c.host);
    EXPECT_EQ(parse_port(c.text), c.port);
    EXPECT_EQ(parse_port(std::u16string_view(wide)), c.port);
  }
  // Host names may run to 255 characters and no further.
  EXPECT_FALSE(is_valid_host(std::string(256, 'a')));
  EXPECT_TRUE(is_valid_host(std::string(255, 'a')));

  const std::u16string token = std::u16string(u"GE") + kLooksLikeA;
  const std::u16string host = std::u16string(u"example") + kLooksLikeDot + u"com";
  EXPECT_FALSE(is_token(std::u16string_view(token)));
  EXPECT_FALSE(is_valid_host(std::u16string_view(host)));
  // U+0130 has '0' as its low byte, so narrowing would read "80", yet the text must be refused.
  EXPECT_FALSE(parse_port(std::u16string_view(std::u16string(u"8") + char16_t{0x130})));
}

TEST(WinHttpNames, ProxyListsAgreeOverBothUnits) {
  struct Case {
    std::string_view list;
    // "scheme host port" per entry; nullopt: refused
    std::optional<std::vector<std::string>> entries;
  };
  using Entries = std::vector<std::string>;
  const Case cases[] = {
      {"proxy:8080", Entries{" proxy 8080"}},
      {"proxy", Entries{" proxy 80"}},
      {"http=a:1;https=b:2", Entries{"http a 1", "https b 2"}},
      {"http://a:1 b", Entries{" a 1", " b 80"}},
      {"ftp=a:1;b:2", Entries{" b 2"}},
      {"ftp=a:1", std::nullopt},
      {"", std::nullopt},
      {"a:0", std::nullopt},
      {"a:b", std::nullopt},
  };
  // Flattens each entry to "scheme host port" so that a refused list and an empty one compare
  // differently.
  const auto described = [](const std::optional<std::vector<ProxyEntry>>& parsed) {
    std::optional<Entries> out;
    if (!parsed) return out;
    out.emplace();
    for (const ProxyEntry& e : *parsed) {
      out->push_back(e.scheme + " " + e.host + " " + std::to_string(e.port));
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list));
    const std::u16string wide = widened(c.list);
    EXPECT_EQ(described(parse_proxy_list(c.list)), c.entries);
    EXPECT_EQ(described(parse_proxy_list(std::u16string_view(wide))), c.entries);
  }
  const std::u16string disguised = std::u16string(u"prox") + kLooksLikeA + u":8080";
  EXPECT_FALSE(parse_proxy_list(std::u16string_view(disguised)));
}

TEST(WinHttpNames, HeaderLinesAgreeOverBothUnits) {
  struct Case {
    std::string_view block;
    bool valid;
    std::vector<std::pair<std::string, std::string>> lines;  // when valid
  };
  // `rest` keeps the blank after the colon (" 1"), whereas a blank before the colon is trimmed
  // from the name. Empty lines are skipped, and a bare LF or CR is refused.
  const Case cases[] = {
      {"A: 1\r\nB:2", true, {{"A", " 1"}, {"B", "2"}}},
      {"A : 1", true, {{"A", " 1"}}},
      {"\r\nA: 1\r\n", true, {{"A", " 1"}}},
      {"A: 1\nB: 2", false, {}},
      {"A: 1\rB: 2", false, {}},
      {"no colon", false, {}},
      {"Bad Name: 1", false, {}},
      {": empty name", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block));
    std::vector<std::pair<std::string, std::string>> narrow, wide;
    // The callback is generic because names arrive as string_view or u16string_view; copying units
    // back to char is exact for these ASCII blocks.
    const bool narrow_ok = read_header_lines(c.block, [&](auto name, auto rest) {
      narrow.emplace_back(std::string(name.begin(), name.end()),
                          std::string(rest.begin(), rest.end()));
    });
    const std::u16string block = widened(c.block);
    const bool wide_ok = read_header_lines(std::u16string_view(block), [&](auto name, auto rest) {
      wide.emplace_back(std::string(name.begin(), name.end()),
                        std::string(rest.begin(), rest.end()));
    });
    EXPECT_EQ(narrow_ok, c.valid);
    EXPECT_EQ(wide_ok, c.valid);
    if (c.valid) {
      EXPECT_EQ(narrow, c.lines);
      EXPECT_EQ(wide, c.lines);
    }
  }
}

}  // namespace
}  // namespace quelvor::platform::winhttp
