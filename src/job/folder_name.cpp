#include "job/folder_name.h"

#include <string>
#include <string_view>

#include "core/windows_names.h"

namespace quelvor {

namespace {

// A folder name may take 255 bytes on Linux, where it is written in UTF-8: a code page 936
// character takes at most three bytes there.
constexpr std::size_t kMaxNameBytes = 255;

bool forbidden(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_pair(unsigned char lead, unsigned char trail) {
  return lead >= 0x81 && lead <= 0xFE &&
         ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE));
}

}  // namespace

Text safe_folder_name(TextView title) {
  if (title.empty()) return {};
  std::string out;
  out.reserve(title.size());
  std::size_t keep = 0;  // length of `out` up to its last character that is not a dot or space
  std::size_t name_bytes = 0;
  std::size_t i = 0;
  while (i < title.size()) {
    const unsigned char b = title[i];
    std::size_t width = 1;
    std::size_t cost = 1;
    bool replace = false;
    if (b >= 0x81 && b <= 0xFE) {
      if (i + 1 < title.size() && valid_pair(b, title[i + 1])) {
        width = 2;
        cost = 3;
      } else {
        replace = true;  // a first byte without a valid second byte stands for nothing
      }
    } else if (b >= 0x80) {
      cost = 3;  // 0x80 and 0xFF are characters of their own
    } else {
      replace = forbidden(b);
    }
    if (name_bytes + cost > kMaxNameBytes) break;
    if (replace) {
      out += '_';
    } else {
      out.append(title.bytes().substr(i, width));
    }
    name_bytes += cost;
    i += width;
    if (width == 2 || (out.back() != '.' && out.back() != ' ')) keep = out.size();
  }
  // Windows drops dots and spaces at the end of a name; a name of nothing else has no form.
  out.resize(keep);
  if (out.empty()) return Text("_");
  if (is_windows_device_name(out)) return concat_texts("_", Text::up_to_zero(std::move(out)));
  return Text::up_to_zero(std::move(out));
}

}  // namespace quelvor
