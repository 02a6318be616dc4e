// The parts of the HTTP library stand-in that do not touch the network: addresses, proxy lists,
// header lines and the framing of a response. What both systems check in the texts they are
// given (tokens, hosts, ports, proxy lists) is in shared/winhttp_names.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared/winhttp_names.h"

namespace quelvor::platform::winhttp {

// Text conversions. Code page 936 is how the system's texts and the header bytes are read.
std::u16string_view wide_view(const char16_t* text, std::uint32_t length);
std::string to_code_page(std::u16string_view text);
std::u16string from_code_page(std::string_view bytes);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);

// A request target's bytes with controls, blanks and bytes beyond ASCII as %XX escapes.
std::string escape_target(std::string_view bytes);

// Where one exchange goes.
struct Address {
  bool secure = false;
  std::string host;  // as valid_host accepts it, IPv6 addresses with their brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, escaped, beginning with "/"

  // "host" or "host:port" when the port is not the scheme's default.
  std::string authority() const;
};

// The target of a redirect: `location` resolved against `base`, without its fragment; nullopt
// when it is empty, names a scheme other than http and https, or a host or port that cannot be
// used.
std::optional<Address> resolve_location(const Address& base, std::string_view location);

// The entry of a proxy list (parse_proxy_list) that serves a scheme: the first one named for it,
// else the first without a scheme.
const ProxyEntry* proxy_for(const std::vector<ProxyEntry>& entries, bool secure);

// The header lines of a request, in the order they are sent.
struct HeaderLine {
  std::string name;
  std::string value;
};

class HeaderList {
 public:
  // Applies lines "Name: value" separated by CR LF, each on its own, as the modifiers ask (see
  // WinHttpAddRequestHeaders). All or nothing: false, changing nothing, when a line is malformed.
  bool add(std::string_view block, std::uint32_t modifiers);
  const HeaderLine* find(std::string_view name) const noexcept;
  void remove(std::string_view name);
  void append(std::string name, std::string value);
  const std::vector<HeaderLine>& lines() const noexcept { return lines_; }

 private:
  std::vector<HeaderLine> lines_;
};

std::string base64(std::string_view bytes);

// The status line and header lines of a response, as parsed from its header block.
struct ResponseHead {
  int status = 0;
  // Every line ended by CR LF, then an empty line. The status line always begins "HTTP/1.x",
  // one blank and the three-digit code; folded lines are joined to the line they continue, and a
  // NUL or bare CR within a line is a blank.
  std::string block;
  std::vector<HeaderLine> headers;

  const std::string* header(std::string_view name) const noexcept;
};

inline constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

// Looks for a complete header block at the start of `bytes` (lines may end in LF alone). Answers
// its length and fills `head`; 0 when more bytes are needed; nullopt when the bytes cannot be
// the start of an HTTP/1.x response, the status line is not "HTTP/1." digit, blanks and a
// three-digit code (then blanks and a reason, or nothing), the first header line is a folded
// one, or the block grows beyond kMaxHeaderBlock.
std::optional<std::size_t> parse_response_head(std::string_view bytes, ResponseHead& head);

// How the body of a response is delimited.
enum class Framing { kNone, kLength, kChunked, kUntilClose };
struct BodyFraming {
  Framing framing = Framing::kNone;
  std::uint64_t length = 0;
};
// nullopt when the framing cannot be known: no Transfer-Encoding, and Content-Length values that
// are not all one and the same decimal number.
std::optional<BodyFraming> body_framing(const ResponseHead& head, std::string_view method);

// Reads a chunk-size line (without its line end): hexadecimal digits, then optional blanks and
// extensions after ";". nullopt when it is not one or overflows.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line);

// Finds the body of a response in the bytes that follow its header block, without any I/O: the
// caller keeps the bytes received and not yet used, and asks what they hold.
class BodyDecoder {
 public:
  enum class Kind {
    kBody,    // `ready` body bytes (at least 1) are at the front, after the skip
    kMore,    // more bytes are needed
    kEnd,     // the body is complete
    kBroken,  // the body broke off or its framing is not valid; it stays so
  };
  struct Step {
    std::size_t skip = 0;  // framing bytes at the front of the held bytes: drop them first
    Kind kind = Kind::kMore;
    std::size_t ready = 0;
  };

  BodyDecoder() = default;  // no body
  explicit BodyDecoder(BodyFraming framing) noexcept;

  // `held`: the bytes received and neither dropped nor taken yet; `closed`: the peer has closed
  // the connection, so nothing follows them (never answered with Kind::kMore). The caller drops
  // `skip` bytes before anything else, whatever the kind.
  Step next(std::string_view held, bool closed) noexcept;
  // `n` of the body bytes last answered ready were taken from the front.
  void taken(std::size_t n) noexcept;

 private:
  enum class Stage {
    kLength,
    kUntilClose,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailer,
    kEnd,
    kBroken
  };
  Stage stage_ = Stage::kEnd;
  std::uint64_t left_ = 0;  // of the body, or of the current chunk
  std::size_t trailer_bytes_ = 0;
};

}  // namespace quelvor::platform::winhttp
