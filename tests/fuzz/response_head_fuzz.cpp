// The response-head parser and the body framing it leads to. Input: a flag byte (the method:
// GET, HEAD or CONNECT), then the bytes a server sends.
//
// A head is found only once it is complete, whatever part of it has arrived; the block handed on
// is one a later reader can take line by line (CR LF only at line ends, no NUL, no folded line,
// the code at byte 10) and parses to the same head again; the framing follows RFC 9112 for a
// client.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/linux/winhttp_internal.h"

namespace {

namespace wh = quelvor::platform::winhttp;
using quelvor::fuzz::printable;

bool same_head(const wh::ResponseHead& a, const wh::ResponseHead& b) {
  if (a.status != b.status || a.block != b.block || a.headers.size() != b.headers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.headers.size(); ++i) {
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Content-Length as RFC 9112 lets a client read it: every line, and every member of a list, the
// same decimal number. nullopt without the header; `valid` false otherwise.
std::optional<std::uint64_t> content_length(const wh::ResponseHead& head, bool& valid) {
  std::optional<std::uint64_t> length;
  valid = true;
  for (const wh::HeaderLine& h : head.headers) {
    if (!equal_ignoring_case(h.name, "Content-Length")) continue;
    std::string_view rest = h.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view member = trim(rest.substr(0, comma));
      std::uint64_t value = 0;
      bool number = !member.empty();
      for (char c : member) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        number = number && c >= '0' && c <= '9' && value <= (UINT64_MAX - digit) / 10;
        if (number) value = value * 10 + digit;
      }
      if (!number || (length && *length != value)) {
        valid = false;
        return std::nullopt;
      }
      length = value;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

void check_framing(const wh::ResponseHead& head, std::string_view method, const std::string& what) {
  const std::optional<wh::BodyFraming> f = wh::body_framing(head, method);
  const int s = head.status;
  if (method == "HEAD" || s < 200 || s == 204 || s == 304 || (method == "CONNECT" && s < 300)) {
    FUZZ_CHECK(f && f->framing == wh::Framing::kNone, what + " a response without a body");
    return;
  }
  const std::string* coding = nullptr;
  for (const wh::HeaderLine& h : head.headers) {
    if (equal_ignoring_case(h.name, "Transfer-Encoding")) coding = &h.value;
  }
  if (coding != nullptr) {
    // The final coding decides; Content-Length does not count.
    std::string_view last = *coding;
    last = trim(last.substr(last.rfind(',') == std::string_view::npos ? 0 : last.rfind(',') + 1));
    const wh::Framing want =
        equal_ignoring_case(last, "chunked") ? wh::Framing::kChunked : wh::Framing::kUntilClose;
    FUZZ_CHECK(f && f->framing == want, what + " Transfer-Encoding");
    return;
  }
  bool valid = true;
  const std::optional<std::uint64_t> length = content_length(head, valid);
  if (!valid) {
    FUZZ_CHECK(!f, what + " framed although Content-Length cannot be read");
  } else if (length) {
    FUZZ_CHECK(f && f->framing == wh::Framing::kLength && f->length == *length,
               what + " Content-Length");
  } else {
    FUZZ_CHECK(f && f->framing == wh::Framing::kUntilClose, what + " to the close");
  }
}

void check_block(const wh::ResponseHead& head, std::size_t consumed, const std::string& what) {
  const std::string_view block = head.block;
  FUZZ_CHECK(block.size() <= 2 * consumed && block.ends_with("\r\n\r\n"), what);
  FUZZ_CHECK(block.size() >= 12 && block.starts_with("HTTP/1.") && block[7] >= '0' &&
                 block[7] <= '9' && block[8] == ' ',
             what + " status line " + printable(block.substr(0, 20)));
  const std::string code = std::to_string(1000 + head.status).substr(1);
  FUZZ_CHECK(head.status >= 0 && head.status <= 999 && block.substr(9, 3) == code &&
                 (block.size() == 12 || block[12] == ' ' || block[12] == '\t' || block[12] == '\r'),
             what + " code");
  FUZZ_CHECK(block.find('\0') == std::string_view::npos, what + " a NUL in the block");
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\r') FUZZ_CHECK(i + 1 < block.size() && block[i + 1] == '\n', what + " CR");
    if (block[i] == '\n') FUZZ_CHECK(i > 0 && block[i - 1] == '\r', what + " LF");
  }
  // Line by line: no empty line before the end, none that continues another.
  std::size_t at = block.find("\r\n") + 2;
  while (at < block.size() - 2) {
    const std::size_t end = block.find("\r\n", at);
    FUZZ_CHECK(end > at, what + " an empty line inside the block");
    FUZZ_CHECK(block[at] != ' ' && block[at] != '\t', what + " a folded line");
    at = end + 2;
  }
  for (const wh::HeaderLine& h : head.headers) {
    FUZZ_CHECK(h.name.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
                   h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
               what + " header " + printable(h.name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "CONNECT"};
  const std::string_view method = kMethods[in.byte() % 3];
  const std::string_view bytes = in.rest();
  const std::string what = printable(bytes.substr(0, 2000));

  wh::ResponseHead head;
  const std::optional<std::size_t> found = wh::parse_response_head(bytes, head);
  if (!found) {
    // Refused for good: more bytes do not help.
    wh::ResponseHead more;
    FUZZ_CHECK(!wh::parse_response_head(std::string(bytes) + "\r\n\r\n", more), what);
    return 0;
  }
  if (*found == 0) {
    wh::ResponseHead more;
    const auto ended = wh::parse_response_head(std::string(bytes) + "\r\n\r\n", more);
    FUZZ_CHECK(!ended || *ended > 0, what + " still waits after an empty line");
    return 0;
  }
  const std::size_t n = *found;
  FUZZ_CHECK(n <= bytes.size() && n <= wh::kMaxHeaderBlock, what);

  // The same head from exactly its own bytes; nothing from any shorter part of them.
  wh::ResponseHead exact;
  FUZZ_CHECK(wh::parse_response_head(bytes.substr(0, n), exact) == n && same_head(exact, head),
             what);
  const std::size_t step = n <= 256 ? 1 : n / 64;
  for (std::size_t k = 0; k < n; k += step) {
    wh::ResponseHead part;
    FUZZ_CHECK(wh::parse_response_head(bytes.substr(0, k), part) == std::size_t{0},
               what + " complete after " + std::to_string(k) + " of " + std::to_string(n));
  }

  check_block(head, n, what);
  // The block handed on reads as the same head.
  wh::ResponseHead again;
  FUZZ_CHECK(
      wh::parse_response_head(head.block, again) == head.block.size() && same_head(again, head),
      what + " block " + printable(head.block));
  check_framing(head, method, what);
  return 0;
}
