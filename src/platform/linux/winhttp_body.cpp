// Finds a response body in the bytes that follow its header block: by its length, up to the close
// of the connection, or in chunks. No I/O: the caller brings the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/winhttp_internal.h"

namespace quelvor::platform::winhttp {
namespace {

// A chunk-size or trailer line may hold at most this many bytes before its LF. The search looks
// two bytes further, so that a longer line is found and rejected rather than waited on.
constexpr std::size_t kMaxChunkLine = 4096;
// Caps the whole trailer. Each line counts as its text plus 2, whether it ended in CR LF or LF
// alone.
constexpr std::size_t kMaxTrailer = 64 * 1024;

}  // namespace

// kNone gives an empty body at once. kLength counts down from the declared length.
BodyDecoder::BodyDecoder(BodyFraming framing) noexcept {
  switch (framing.framing) {
    case Framing::kNone:
      stage_ = Stage::kEnd;
      break;
    case Framing::kLength:
      stage_ = Stage::kLength;
      left_ = framing.length;
      break;
    case Framing::kUntilClose:
      stage_ = Stage::kUntilClose;
      break;
    case Framing::kChunked:
      stage_ = Stage::kChunkSize;
      break;
  }
}

// Walks the framing until body bytes, a need for more input, the end or a fault turns up. It
// returns `skip`, the framing bytes to drop from the front of `held`, and `ready`, the body bytes
// that follow them. `left_` shrinks only through taken(), so taken() must report what was consumed
// before next() is called again.
BodyDecoder::Step BodyDecoder::next(std::string_view held, bool closed) noexcept {
  std::size_t skip = 0;
  const auto answer = [&skip](Kind kind, std::size_t ready = 0) { return Step{skip, kind, ready}; };
  for (;;) {
    const std::string_view rest = held.substr(skip);
    switch (stage_) {
      case Stage::kEnd:
        return answer(Kind::kEnd);
      case Stage::kBroken:
        return answer(Kind::kBroken);
      case Stage::kUntilClose:
        if (!rest.empty()) return answer(Kind::kBody, rest.size());
        if (!closed) return answer(Kind::kMore);
        stage_ = Stage::kEnd;
        continue;
      case Stage::kLength:
      case Stage::kChunkData:
        // A used-up count ends a length body; after chunk data it means the chunk's line end comes
        // next.
        if (left_ == 0) {
          stage_ = stage_ == Stage::kLength ? Stage::kEnd : Stage::kChunkEnd;
          continue;
        }
        if (!rest.empty()) {
          return answer(Kind::kBody,
                        static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), left_)));
        }
        // The connection closed before the promised bytes came, so the body is cut short.
        if (!closed) return answer(Kind::kMore);
        stage_ = Stage::kBroken;
        continue;
      case Stage::kChunkEnd:
        // The line end after a chunk's data, and nothing else.
        if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
          skip += rest.front() == '\n' ? 1 : 2;
          stage_ = Stage::kChunkSize;
          continue;
        }
        // A lone "\r" may be the first half of CR LF, so it waits for the next byte.
        if ((rest.empty() || rest == "\r") && !closed) return answer(Kind::kMore);
        stage_ = Stage::kBroken;
        continue;
      case Stage::kChunkSize:
      case Stage::kTrailer: {
        const std::size_t nl = rest.substr(0, kMaxChunkLine + 2).find('\n');
        if (nl == std::string_view::npos) {
          if (rest.size() <= kMaxChunkLine && !closed) return answer(Kind::kMore);
          // The last chunk has come: a close within its trailer cuts off no body byte.
          stage_ = stage_ == Stage::kTrailer && rest.size() <= kMaxChunkLine ? Stage::kEnd
                                                                             : Stage::kBroken;
          continue;
        }
        // For "1a\r\n", nl is 3 and line becomes "1a" once the CR is stripped; skip then grows by
        // 4.
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (nl > kMaxChunkLine) {
          stage_ = Stage::kBroken;
          continue;
        }
        skip += nl + 1;
        if (stage_ == Stage::kTrailer) {
          trailer_bytes_ += line.size() + 2;
          if (trailer_bytes_ > kMaxTrailer) {
            stage_ = Stage::kBroken;
          } else if (line.empty()) {
            stage_ = Stage::kEnd;
          }
          continue;
        }
        const auto size = parse_chunk_size(line);
        if (!size) {
          stage_ = Stage::kBroken;
        } else {
          left_ = *size;
          // A zero size marks the last chunk; trailer lines follow up to an empty one.
          stage_ = *size == 0 ? Stage::kTrailer : Stage::kChunkData;
        }
        continue;
      }
    }
  }
}

void BodyDecoder::taken(std::size_t n) noexcept {
  if (stage_ != Stage::kLength && stage_ != Stage::kChunkData) return;
  // Capped at `left_`, so an oversized n leaves zero instead of wrapping.
  left_ -= std::min<std::uint64_t>(n, left_);
}

}  // namespace quelvor::platform::winhttp
