// Finds a response body in the bytes that follow its header block: by its length, up to the close
// of the connection, or in chunks. No I/O: the caller brings the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/winhttp_internal.h"

namespace quelvor::platform::winhttp {
namespace {

// Longest chunk-size or trailer line, without its line end; a longer one breaks the body.
constexpr std::size_t kMaxChunkLine = 4096;
// Cap on the whole trailer, each line counted as if it ended in CR LF.
constexpr std::size_t kMaxTrailer = 64 * 1024;

}  // namespace

// Framing none means the body has no bytes, so the decoder starts at its end; a length body starts
// owing exactly that many bytes.
BodyDecoder::BodyDecoder(BodyFraming framing) noexcept {
  switch (framing.framing) {
    case Framing::none:
      stage_ = Stage::end;
      break;
    case Framing::length:
      stage_ = Stage::length;
      left_ = framing.length;
      break;
    case Framing::until_close:
      stage_ = Stage::until_close;
      break;
    case Framing::chunked:
      stage_ = Stage::chunk_size;
      break;
  }
}

// Answers skip, the framing bytes at the front of `held` the caller must drop, then what follows.
// For "5\r\nhello\r\n" it answers skip 3, body, ready 5. The caller takes the 3, then reports the
// body bytes it reads through taken(). The next call consumes "\r\n" and the size line after it.
BodyDecoder::Step BodyDecoder::next(std::string_view held, bool closed) noexcept {
  std::size_t skip = 0;
  const auto answer = [&skip](Kind kind, std::size_t ready = 0) { return Step{skip, kind, ready}; };
  for (;;) {
    const std::string_view rest = held.substr(skip);
    switch (stage_) {
      case Stage::end:
        return answer(Kind::end);
      case Stage::broken:
        return answer(Kind::broken);
      case Stage::until_close:
        if (!rest.empty()) return answer(Kind::body, rest.size());
        if (!closed) return answer(Kind::more);
        stage_ = Stage::end;
        continue;
      case Stage::length:
      case Stage::chunk_data:
        // A spent length body ends; a spent chunk must still be followed by its line end.
        if (left_ == 0) {
          stage_ = stage_ == Stage::length ? Stage::end : Stage::chunk_end;
          continue;
        }
        if (!rest.empty()) {
          // Capped at what is owed, so the next chunk's framing is never handed out as body.
          return answer(Kind::body,
                        static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), left_)));
        }
        if (!closed) return answer(Kind::more);
        // The peer closed while body bytes were still owed.
        stage_ = Stage::broken;
        continue;
      case Stage::chunk_end:
        // The line end after a chunk's data, and nothing else.
        if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
          skip += rest.front() == '\n' ? 1 : 2;
          stage_ = Stage::chunk_size;
          continue;
        }
        // A lone CR may be the first half of CR LF, so it waits for more.
        if ((rest.empty() || rest == "\r") && !closed) return answer(Kind::more);
        stage_ = Stage::broken;
        continue;
      case Stage::chunk_size:
      case Stage::trailer: {
        // Searching two bytes past the limit lets an over-long line be recognised as broken
        // instead of waited on.
        const std::size_t nl = rest.substr(0, kMaxChunkLine + 2).find('\n');
        if (nl == std::string_view::npos) {
          if (rest.size() <= kMaxChunkLine && !closed) return answer(Kind::more);
          // The last chunk has come: a close within its trailer cuts off no body byte.
          stage_ =
              stage_ == Stage::trailer && rest.size() <= kMaxChunkLine ? Stage::end : Stage::broken;
          continue;
        }
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (nl > kMaxChunkLine) {
          stage_ = Stage::broken;
          continue;
        }
        skip += nl + 1;
        if (stage_ == Stage::trailer) {
          trailer_bytes_ += line.size() + 2;
          if (trailer_bytes_ > kMaxTrailer) {
            stage_ = Stage::broken;
          } else if (line.empty()) {
            stage_ = Stage::end;
          }
          continue;
        }
        // A size of 0 marks the last chunk, whose trailer runs up to an empty line.
        const auto size = parse_chunk_size(line);
        if (!size) {
          stage_ = Stage::broken;
        } else {
          left_ = *size;
          stage_ = *size == 0 ? Stage::trailer : Stage::chunk_data;
        }
        continue;
      }
    }
  }
}

void BodyDecoder::taken(std::size_t n) noexcept {
  if (stage_ != Stage::length && stage_ != Stage::chunk_data) return;
  // The min keeps left_ from wrapping when n exceeds what is owed.
  left_ -= std::min<std::uint64_t>(n, left_);
}

}  // namespace quelvor::platform::winhttp
