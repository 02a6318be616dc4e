// Header lines and response framing for the HTTP library stand-in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "platform/linux/winhttp_internal.h"
#include "platform/winhttp.h"

namespace quelvor::platform::winhttp {
namespace {

constexpr std::size_t npos = std::string_view::npos;

using ascii::equal_ignoring_case;

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digits(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s) {
    if (!ascii::is_digit(c)) return false;
  }
  return true;
}

// "HTTP/1." and a digit, blanks, a three-digit code, and blanks and a reason or nothing. Answers
// the line with one blank between version and code, so that the code always begins at byte 10.
std::optional<std::string> normalized_status_line(std::string_view line, int& status) {
  constexpr std::string_view kVersion = "HTTP/1.";
  if (line.substr(0, kVersion.size()) != kVersion || line.size() <= kVersion.size() ||
      !is_digits(line.substr(kVersion.size(), 1))) {
    return std::nullopt;
  }
  std::size_t i = kVersion.size() + 1;
  if (i == line.size() || !is_blank(line[i])) return std::nullopt;
  while (i < line.size() && is_blank(line[i])) ++i;
  const std::string_view code = line.substr(i, 3);
  if (code.size() != 3 || !is_digits(code)) return std::nullopt;
  if (i + 3 < line.size() && !is_blank(line[i + 3])) return std::nullopt;
  status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  std::string out(line.substr(0, kVersion.size() + 1));
  out += ' ';
  out += line.substr(i);
  return out;
}

// A decimal number that fits 64 bits; nullopt for anything else.
std::optional<std::uint64_t> decimal(std::string_view s) noexcept {
  if (!is_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The length that every Content-Length line names, as a number or a list of numbers. nullopt
// without such a line; `valid` false when the values differ or one is not a number.
std::optional<std::uint64_t> content_length(const ResponseHead& head, bool& valid) {
  valid = true;
  std::optional<std::uint64_t> length;
  for (const HeaderLine& h : head.headers) {
    if (!equal_ignoring_case(h.name, "Content-Length")) continue;
    std::string_view rest = h.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const auto value = decimal(trim(rest.substr(0, comma)));
      if (!value || (length && *length != *value)) {
        valid = false;
        return std::nullopt;
      }
      length = value;
      if (comma == npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

}  // namespace

bool HeaderList::add(std::string_view block, std::uint32_t modifiers) {
  std::vector<HeaderLine> parsed;
  const bool valid =
      read_header_lines(block, [&parsed](std::string_view name, std::string_view rest) {
        parsed.push_back({std::string(name), std::string(trim(rest))});
      });
  if (!valid) return false;

  const bool replace = (modifiers & kWinHttpAddReqFlagReplace) != 0;
  for (HeaderLine& h : parsed) {
    auto it = lines_.begin();
    while (it != lines_.end() && !equal_ignoring_case(it->name, h.name)) ++it;
    if (replace && it != lines_.end()) {
      if (h.value.empty()) {
        lines_.erase(it);
      } else {
        *it = std::move(h);
      }
    } else if (!h.value.empty()) {
      lines_.push_back(std::move(h));
    }
  }
  return true;
}

const HeaderLine* HeaderList::find(std::string_view name) const noexcept {
  for (const HeaderLine& h : lines_) {
    if (equal_ignoring_case(h.name, name)) return &h;
  }
  return nullptr;
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(lines_, [name](const HeaderLine& h) { return equal_ignoring_case(h.name, name); });
}

void HeaderList::append(std::string name, std::string value) {
  lines_.push_back({std::move(name), std::move(value)});
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) {
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

const std::string* ResponseHead::header(std::string_view name) const noexcept {
  for (const HeaderLine& h : headers) {
    if (equal_ignoring_case(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::size_t> parse_response_head(std::string_view bytes, ResponseHead& head) {
  // Anything that cannot grow into an HTTP/1.x status line is not a response we can read, however
  // much more arrives.
  constexpr std::string_view kProtocol = "HTTP/1.";
  if (bytes.substr(0, kProtocol.size()) != kProtocol.substr(0, bytes.size())) return std::nullopt;

  // The lines up to the empty one, with a NUL or bare CR as a blank: nothing later sees either.
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == npos || nl >= kMaxHeaderBlock) {
      if (bytes.size() >= kMaxHeaderBlock) return std::nullopt;
      return 0;
    }
    std::string_view raw = bytes.substr(pos, nl - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    pos = nl + 1;
    if (raw.empty()) break;
    std::string line(raw);
    for (char& c : line) {
      if (c == '\0' || c == '\r') c = ' ';
    }
    // A line that begins with a blank continues the one before (obs-fold): the fold and the
    // blanks around it become one blank. Directly after the status line there is nothing to
    // continue.
    if (is_blank(line.front())) {
      if (lines.size() < 2) return std::nullopt;
      std::string& previous = lines.back();
      while (!previous.empty() && is_blank(previous.back())) previous.pop_back();
      previous += ' ';
      if (const std::size_t text = line.find_first_not_of(" \t"); text != npos) {
        previous.append(line, text);
      }
      continue;
    }
    lines.push_back(std::move(line));
  }

  int status = 0;
  auto status_line = normalized_status_line(lines.front(), status);
  if (!status_line) return std::nullopt;
  head.status = status;
  head.block = std::move(*status_line);
  head.block.append("\r\n");
  head.headers.clear();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    head.block.append(lines[i]);
    head.block.append("\r\n");
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == npos) continue;
    head.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  head.block.append("\r\n");
  return pos;
}

std::optional<BodyFraming> body_framing(const ResponseHead& head, std::string_view method) {
  const bool tunnel = method == "CONNECT" && head.status >= 200 && head.status < 300;
  if (method == "HEAD" || tunnel || head.status < 200 || head.status == 204 || head.status == 304) {
    return BodyFraming{Framing::kNone, 0};
  }
  // The last coding of the last Transfer-Encoding line decides; anything but chunked runs to the
  // close of the connection. Transfer-Encoding overrides Content-Length.
  const std::string* coding = nullptr;
  for (const HeaderLine& h : head.headers) {
    if (equal_ignoring_case(h.name, "Transfer-Encoding")) coding = &h.value;
  }
  if (coding != nullptr) {
    std::string_view last = *coding;
    if (const std::size_t comma = last.rfind(','); comma != npos) last = last.substr(comma + 1);
    if (equal_ignoring_case(trim(last), "chunked")) return BodyFraming{Framing::kChunked, 0};
    return BodyFraming{Framing::kUntilClose, 0};
  }
  // Lengths that differ or cannot be read leave the end of the body unknown: reading to the close
  // could take a cut-off body for a whole one.
  bool valid = true;
  const auto length = content_length(head, valid);
  if (!valid) return std::nullopt;
  if (length) return BodyFraming{Framing::kLength, *length};
  return BodyFraming{Framing::kUntilClose, 0};
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    if (!ascii::is_hex_digit(line[i])) break;
    if (size > (UINT64_MAX >> 4)) return std::nullopt;
    size = size << 4 | ascii::hex_digit_value(line[i]);
  }
  if (i == 0) return std::nullopt;
  const std::string_view rest = trim(line.substr(i));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

}  // namespace quelvor::platform::winhttp
