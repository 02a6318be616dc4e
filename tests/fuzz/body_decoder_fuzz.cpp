// The body decoder, fed as a connection would feed it. Input: a flag byte (bits 0-1: the framing,
// length, until close or chunked; bit 2: the peer closes after the last byte), two bytes of a
// length, a byte giving the sizes of the pieces the bytes arrive in and of the parts taken, then
// the bytes after the header block.
//
// The body found must not depend on how the bytes arrive or how much of each offer is taken, and
// must be what the framing says: the first `length` bytes, every byte, or the data of the chunks
// (RFC 9112 section 7.1) with none of their framing.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/linux/winhttp_internal.h"
#include "support/body_decoder_kind.h"

namespace {

namespace wh = quelvor::platform::winhttp;
using Kind = wh::BodyDecoder::Kind;
using quelvor::fuzz::printable;

struct Outcome {
  std::string body;
  Kind last = Kind::kMore;  // end, broken, or more when the bytes ran out with the peer still there
};

using quelvor::testing::kind_name;

// Delivers `bytes` in pieces of `piece` bytes (0: all at once) and takes at most `take` bytes of
// each offer (0: all of it), as the request's reading loop does.
Outcome decode(wh::BodyFraming framing, std::string_view bytes, bool closes, std::size_t piece,
               std::size_t take, const std::string& what) {
  wh::BodyDecoder decoder(framing);
  Outcome out;
  std::string held;
  std::size_t delivered = 0;
  for (;;) {
    const bool closed = closes && delivered == bytes.size();
    const wh::BodyDecoder::Step step = decoder.next(held, closed);
    FUZZ_CHECK(step.skip <= held.size(), what + " skips more than is held");
    held.erase(0, step.skip);
    switch (step.kind) {
      case Kind::kBody: {
        FUZZ_CHECK(step.ready >= 1 && step.ready <= held.size(), what + " offers what is not held");
        const std::size_t n = take == 0 ? step.ready : std::min(take, step.ready);
        out.body.append(held, 0, n);
        held.erase(0, n);
        decoder.taken(n);
        continue;
      }
      case Kind::kMore:
        FUZZ_CHECK(!closed, what + " waits for more after the close");
        if (delivered == bytes.size()) return out;
        {
          const std::size_t n =
              piece == 0 ? bytes.size() - delivered : std::min(piece, bytes.size() - delivered);
          held.append(bytes.substr(delivered, n));
          delivered += n;
        }
        continue;
      case Kind::kEnd:
      case Kind::kBroken: {
        out.last = step.kind;
        // It stays so, whatever arrives after.
        const wh::BodyDecoder::Step after = decoder.next(held + "0\r\n\r\nx", true);
        FUZZ_CHECK(after.kind == step.kind && after.skip == 0,
                   what + " does not stay " + kind_name(step.kind));
        return out;
      }
    }
  }
}

// A chunk-size line: hexadecimal digits that fit 64 bits, then blanks and ";" extensions or
// nothing. Read with the standard library, apart from the decoder's own reading.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (error != std::errc()) return std::nullopt;
  std::string_view rest = line.substr(static_cast<std::size_t>(end - line.data()));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

// Chunked coding read from all the bytes at once. Lines end in LF or CR LF; after the last
// chunk, trailer lines up to an empty one, and a close within the trailer loses no body byte.
Outcome model_chunked(std::string_view bytes, bool closed) {
  Outcome out;
  const Kind cut = closed ? Kind::kBroken : Kind::kMore;
  std::size_t pos = 0;
  const auto line_at = [&](std::string_view& line) {
    const std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = bytes.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    return true;
  };
  for (;;) {
    std::string_view line;
    if (!line_at(line)) {
      out.last = cut;
      return out;
    }
    const std::optional<std::uint64_t> size = chunk_size(line);
    if (!size) {
      out.last = Kind::kBroken;
      return out;
    }
    if (*size == 0) {
      for (;;) {
        if (!line_at(line)) {
          out.last = closed ? Kind::kEnd : Kind::kMore;
          return out;
        }
        if (line.empty()) {
          out.last = Kind::kEnd;
          return out;
        }
      }
    }
    const std::string_view rest = bytes.substr(pos);
    if (rest.size() < *size) {
      out.body += rest;
      out.last = cut;
      return out;
    }
    out.body += rest.substr(0, static_cast<std::size_t>(*size));
    pos += static_cast<std::size_t>(*size);
    const std::string_view after = bytes.substr(pos);
    if (after.starts_with("\r\n") || after.starts_with("\n")) {
      pos += after.front() == '\n' ? 1 : 2;
    } else if (after.empty() || after == "\r") {
      out.last = cut;
      return out;
    } else {
      out.last = Kind::kBroken;
      return out;
    }
  }
}

Outcome model(wh::BodyFraming framing, std::string_view bytes, bool closed) {
  switch (framing.framing) {
    case wh::Framing::kNone:
      return {{}, Kind::kEnd};
    case wh::Framing::kLength:
      if (bytes.size() >= framing.length) {
        return {std::string(bytes.substr(0, static_cast<std::size_t>(framing.length))), Kind::kEnd};
      }
      return {std::string(bytes), closed ? Kind::kBroken : Kind::kMore};
    case wh::Framing::kUntilClose:
      return {std::string(bytes), closed ? Kind::kEnd : Kind::kMore};
    case wh::Framing::kChunked:
      return model_chunked(bytes, closed);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const std::uint64_t length = static_cast<std::uint64_t>(in.byte()) << 8 | in.byte();
  const std::uint8_t sizes = in.byte();
  const std::string_view bytes = in.rest();
  // Chunk lines and trailers have limits of their own far beyond what is read here.
  if (bytes.size() > 4000) return 0;

  static constexpr wh::Framing kFramings[] = {wh::Framing::kLength, wh::Framing::kUntilClose,
                                              wh::Framing::kChunked, wh::Framing::kChunked};
  const wh::BodyFraming framing{kFramings[flags & 3], length};
  const bool closes = (flags & 4) != 0;
  const std::string what = "framing " + std::to_string(flags & 3) + " length " +
                           std::to_string(length) + " closes " + std::to_string(closes) +
                           " bytes " + printable(bytes);

  const Outcome want = model(framing, bytes, closes);
  const auto same = [&](const Outcome& got, const std::string& how) {
    FUZZ_CHECK(got.body == want.body && got.last == want.last,
               what + " " + how + ": " + kind_name(got.last) + " " + printable(got.body) +
                   ", want " + kind_name(want.last) + " " + printable(want.body));
  };
  same(decode(framing, bytes, closes, 0, 0, what), "at once");
  same(decode(framing, bytes, closes, 1u + (sizes & 15), 1u + (sizes >> 4), what),
       "in pieces of " + std::to_string(1 + (sizes & 15)) + " taking " +
           std::to_string(1 + (sizes >> 4)));
  if (bytes.size() <= 512) same(decode(framing, bytes, closes, 1, 1, what), "byte by byte");
  return 0;
}
