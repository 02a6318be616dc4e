// The names of the Linux HTTP layer's body decoder steps, for test messages.
#pragma once

#include "platform/linux/winhttp_internal.h"

namespace quelvor::testing {

inline const char* kind_name(platform::winhttp::BodyDecoder::Kind kind) {
  using Kind = platform::winhttp::BodyDecoder::Kind;
  switch (kind) {
    case Kind::kBody:
      return "body";
    case Kind::kMore:
      return "more";
    case Kind::kEnd:
      return "end";
    case Kind::kBroken:
      return "broken";
  }
  return "?";
}

}  // namespace quelvor::testing
