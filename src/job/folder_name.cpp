#include "job/folder_name.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/windows_names.h"
#include "text/codepage.h"

namespace quelvor {

namespace {

// A folder name may take 255 bytes on Linux, where it is written in UTF-8.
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
  std::vector<std::size_t> ends;  // where each character of `out` ends
  // No more characters can fit than the limit has bytes.
  for (std::size_t i = 0; i < title.size() && ends.size() <= kMaxNameBytes;) {
    const unsigned char b = title[i];
    std::size_t width = 1;
    bool replace = false;
    if (b >= 0x81 && b <= 0xFE) {
      if (i + 1 < title.size() && valid_pair(b, title[i + 1])) {
        width = 2;
      } else {
        replace = true;  // a first byte without a valid second byte stands for nothing
      }
    } else if (b < 0x80) {
      replace = forbidden(b);
    }  // 0x80 and 0xFF are characters of their own
    if (replace) {
      out += '_';
    } else {
      out.append(title.bytes().substr(i, width));
    }
    ends.push_back(out.size());
    i += width;
  }

  // What each character takes in UTF-8, from its UTF-16 unit: code page 936 has one unit for
  // each of its characters. Should the conversion not give that, a character beyond ASCII counts
  // as three bytes, the most it can take.
  const std::u16string units = utf16_units_of(Text::up_to_zero(out));
  const auto start_of = [&ends](std::size_t k) { return k == 0 ? std::size_t{0} : ends[k - 1]; };
  const auto utf8_bytes = [&](std::size_t k) -> std::size_t {
    if (units.size() == ends.size()) {
      const char16_t u = units[k];
      return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    return static_cast<unsigned char>(out[start_of(k)]) < 0x80 ? 1 : 3;
  };
  // The longest start of the name that takes at most `room` bytes in UTF-8, without the dots and
  // spaces that Windows drops at the end of a name.
  const auto fitting = [&](std::size_t room) {
    std::size_t bytes = 0;
    std::size_t keep = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
      bytes += utf8_bytes(k);
      if (bytes > room) break;
      const std::size_t start = start_of(k);
      if (ends[k] - start != 1 || (out[start] != '.' && out[start] != ' ')) keep = ends[k];
    }
    return out.substr(0, keep);
  };

  std::string name = fitting(kMaxNameBytes);
  // A name of nothing but dots and spaces has no form.
  if (name.empty()) return Text("_");
  // The "_" in front of a device name must fit as well.
  if (is_windows_device_name(name)) {
    return concat_texts("_", Text::up_to_zero(fitting(kMaxNameBytes - 1)));
  }
  return Text::up_to_zero(std::move(name));
}

}  // namespace quelvor
