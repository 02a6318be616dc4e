// Code page 936 (GBK) to UTF-8, for the texts the program hands over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::cidm {

// Converts GBK bytes to UTF-8 as the program's own conversion decodes them: on Windows with the
// system's code page 936, elsewhere with ICU's "windows-936-2000" converter. A byte sequence that
// is not valid GBK becomes a replacement character. Empty only when the conversion itself fails.
std::optional<std::string> gbk_to_utf8(std::string_view gbk);

}  // namespace quelvor::cidm
