// The "Adodb.Stream" component: a stream of bytes, written in binary mode and read back as text
// decoded from a named character set with ICU's converters.
//
// The names web pages declare are looked up in a table of our own first, so that they decode as
// Windows decodes them: ICU's own "GB2312", for one, is strict GB2312 and would mangle the GBK
// bytes such pages carry, and ICU's "ISO-8859-1" knows nothing of the Windows-1252 characters.
// Names are compared as Windows compares character set names, without regard to letter case, and,
// as ICU does, ignoring punctuation. Other names go to ICU as they are.
//
// Bytes that are not valid in the character set decode to its default character, as on Windows
// ('?', U+30FB for code page 932, U+FFFD for UTF-8 and UTF-16). A byte order mark at the start of
// UTF-8 or UTF-16 text is not part of the text. An unknown name makes "ReadText" fail.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "platform/automation.h"
#include "platform/shared/automation_component.h"

namespace quelvor::platform {
namespace {

constexpr std::int32_t kTypeBinary = 1;
constexpr std::int32_t kTypeText = 2;
constexpr std::int32_t kModeRead = 1;
constexpr std::int32_t kModeWrite = 2;
constexpr std::int32_t kReadAll = -1;

// A byte that Windows maps but ICU's converter leaves unassigned.
struct ExtraByte {
  unsigned char byte;
  char16_t unit;
};

// Code page 932: Windows gives these single bytes private-use characters or the C1 control 0x80.
constexpr ExtraByte kExtra932[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3},
};

struct Decoder {
  const char* icu_name;
  char16_t default_unit;
  std::span<const ExtraByte> extra_bytes;
  bool strip_bom;
  // ICU's converter for code page 932 rotates the controls 0x1A, 0x1C and 0x7F (0x1A gives U+001C,
  // 0x1C gives U+007F, 0x7F gives U+001A); Windows maps them to themselves.
  bool rotated_controls;
};

constexpr Decoder kCp936{"windows-936-2000", u'?', {}, false, false};
constexpr Decoder kCp949{"windows-949-2000", u'?', {}, false, false};
constexpr Decoder kCp950{"windows-950-2000", u'?', {}, false, false};
constexpr Decoder kCp932{"ibm-943_P15A-2003", 0x30FB, kExtra932, false, true};
constexpr Decoder kCp1252{"windows-1252", u'?', {}, false, false};
constexpr Decoder kGb18030{"gb18030", u'?', {}, false, false};
constexpr Decoder kUtf8{"UTF-8", 0xFFFD, {}, true, false};
constexpr Decoder kUtf16Le{"UTF-16LE", 0xFFFD, {}, true, false};
constexpr Decoder kUtf16Be{"UTF-16BE", 0xFFFD, {}, true, false};

struct NamedDecoder {
  std::string_view name;  // letters in small case, digits, nothing else
  const Decoder* decoder;
};

constexpr NamedDecoder kNames[] = {
    {"gb2312", &kCp936},        {"gbk", &kCp936},           {"xgbk", &kCp936},
    {"gb231280", &kCp936},      {"csgb2312", &kCp936},      {"chinese", &kCp936},
    {"isoir58", &kCp936},       {"euccn", &kCp936},         {"xeuccn", &kCp936},
    {"cp936", &kCp936},         {"windows936", &kCp936},    {"ms936", &kCp936},
    {"gb18030", &kGb18030},     {"big5", &kCp950},          {"csbig5", &kCp950},
    {"xxbig5", &kCp950},        {"cnbig5", &kCp950},        {"cp950", &kCp950},
    {"windows950", &kCp950},    {"euckr", &kCp949},         {"cseuckr", &kCp949},
    {"ksc56011987", &kCp949},   {"ksc56011989", &kCp949},   {"ksc5601", &kCp949},
    {"csksc56011987", &kCp949}, {"isoir149", &kCp949},      {"korean", &kCp949},
    {"cp949", &kCp949},         {"windows949", &kCp949},    {"shiftjis", &kCp932},
    {"sjis", &kCp932},          {"xsjis", &kCp932},         {"mskanji", &kCp932},
    {"csshiftjis", &kCp932},    {"windows31j", &kCp932},    {"cswindows31j", &kCp932},
    {"cp932", &kCp932},         {"windows932", &kCp932},    {"xmscp932", &kCp932},
    {"windows1252", &kCp1252},  {"cp1252", &kCp1252},       {"xansi", &kCp1252},
    {"iso88591", &kCp1252},     {"iso885911987", &kCp1252}, {"isoir100", &kCp1252},
    {"csisolatin1", &kCp1252},  {"latin1", &kCp1252},       {"l1", &kCp1252},
    {"ibm819", &kCp1252},       {"cp819", &kCp1252},        {"usascii", &kCp1252},
    {"ascii", &kCp1252},        {"utf8", &kUtf8},           {"unicode11utf8", &kUtf8},
    {"unicode20utf8", &kUtf8},  {"xunicode20utf8", &kUtf8}, {"unicode", &kUtf16Le},
    {"utf16", &kUtf16Le},       {"utf16le", &kUtf16Le},     {"ucs2", &kUtf16Le},
    {"unicodefffe", &kUtf16Be}, {"utf16be", &kUtf16Be},
};

// The decoder for ICU's own name `name`, used for names not in the table.
constexpr Decoder kIcuNamed{nullptr, u'?', {}, false, false};

// The name folded for the table: ASCII letters in small case and digits, punctuation dropped.
// Nothing when it holds another character.
std::optional<std::string> table_key(std::u16string_view name) {
  std::string key;
  for (char16_t c : name) {
    if (ascii::is_letter_or_digit(c)) {
      key += static_cast<char>(ascii::to_lower(c));
    } else if (c != u'-' && c != u'_' && c != u'.' && c != u':' && c != u' ') {
      return std::nullopt;
    }
  }
  return key;
}

struct CallbackContext {
  char16_t default_unit;
  std::span<const ExtraByte> extra_bytes;
};

void U_CALLCONV decode_to_default(const void* context, UConverterToUnicodeArgs* args,
                                  const char* bytes, int32_t length,
                                  UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  const auto* c = static_cast<const CallbackContext*>(context);
  char16_t unit = c->default_unit;
  if (length == 1) {
    for (const ExtraByte& extra : c->extra_bytes) {
      if (static_cast<unsigned char>(bytes[0]) == extra.byte) unit = extra.unit;
    }
  }
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, error);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

std::optional<std::u16string> convert(const Decoder& decoder, const std::string& icu_name,
                                      std::string_view bytes) {
  if (bytes.size() >= INT32_MAX) return std::nullopt;
  UErrorCode error = U_ZERO_ERROR;
  const Converter converter(ucnv_open(icu_name.c_str(), &error));
  if (U_FAILURE(error) || !converter) return std::nullopt;
  const CallbackContext context{decoder.default_unit, decoder.extra_bytes};
  ucnv_setToUCallBack(converter.get(), decode_to_default, &context, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;

  const auto length = static_cast<int32_t>(bytes.size());
  // Nearly every character set gives at most one unit per byte, so one call with that much room
  // usually does; otherwise the call tells how much is needed.
  std::u16string units(bytes.size() + 1, u'\0');
  int32_t n = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                            bytes.data(), length, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR && n > 0 && n < INT32_MAX) {
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    error = U_ZERO_ERROR;
    const int32_t needed = n;
    n = ucnv_toUChars(converter.get(), units.data(), needed + 1, bytes.data(), length, &error);
    if (n != needed) return std::nullopt;
  }
  if (U_FAILURE(error) || n < 0) return std::nullopt;
  units.resize(static_cast<std::size_t>(n));
  return units;
}

// `bytes` decoded from the character set `charset`; `at_start` tells whether they begin the
// stream, where a byte order mark may stand. Nothing for an unknown name or a failed decoding.
std::optional<std::u16string> decode(std::u16string_view charset, std::string_view bytes,
                                     bool at_start) {
  const std::optional<std::string> key = table_key(charset);
  if (!key || key->empty()) return std::nullopt;
  const Decoder* decoder = &kIcuNamed;
  std::string icu_name;
  for (const NamedDecoder& named : kNames) {
    if (named.name == *key) decoder = named.decoder;
  }
  if (decoder->icu_name != nullptr) {
    icu_name = decoder->icu_name;
  } else {
    // table_key let only letters, digits and punctuation through, so ICU sees a plain name and no
    // options.
    icu_name.assign(charset.begin(), charset.end());
  }

  std::optional<std::u16string> units = convert(*decoder, icu_name, bytes);
  if (!units) return std::nullopt;
  if (decoder->strip_bom && at_start && !units->empty() && units->front() == 0xFEFF) {
    units->erase(0, 1);
  }
  if (decoder->rotated_controls) {
    for (char16_t& u : *units) {
      if (u == 0x1C) {
        u = 0x1A;
      } else if (u == 0x7F) {
        u = 0x1C;
      } else if (u == 0x1A) {
        u = 0x7F;
      }
    }
  }
  return units;
}

bool plain_read(InvokeKind kind, std::span<const Variant> args) noexcept {
  return kind != InvokeKind::kPut && args.empty();
}

class Stream final : public Component {
 public:
  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override {
    if (is_member(name, "Type")) return type(kind, args);
    if (is_member(name, "Mode")) return mode(kind, args);
    if (is_member(name, "Position")) return position(kind, args);
    if (is_member(name, "Charset")) return charset(kind, args);
    if (is_member(name, "Size") && plain_read(kind, args) && open_) {
      return Variant(static_cast<std::int32_t>(bytes_.size()));
    }
    if (kind != InvokeKind::kMethod) return std::nullopt;
    if (is_member(name, "Open") && args.empty()) return open();
    if (is_member(name, "Close") && args.empty()) return close();
    if (is_member(name, "Write") && args.size() == 1) return write(args[0]);
    if (is_member(name, "ReadText") && args.size() <= 1) return read_text(args);
    return std::nullopt;
  }

 private:
  // The type can change only at the start of the stream.
  std::optional<Variant> type(InvokeKind kind, std::span<const Variant> args) {
    if (plain_read(kind, args)) return Variant(type_);
    if (kind != InvokeKind::kPut || position_ != 0) return std::nullopt;
    const std::optional<std::int32_t> value = to_int32(args[0]);
    if (!value || (*value != kTypeBinary && *value != kTypeText)) return std::nullopt;
    type_ = *value;
    return Variant();
  }

  // The mode is set before the stream is opened: 1 read, 2 write, 3 (or 0) both; the share bits
  // above them are kept and have no effect here.
  std::optional<Variant> mode(InvokeKind kind, std::span<const Variant> args) {
    if (plain_read(kind, args)) return Variant(mode_);
    if (kind != InvokeKind::kPut || open_) return std::nullopt;
    const std::optional<std::int32_t> value = to_int32(args[0]);
    if (!value || *value < 0) return std::nullopt;
    mode_ = *value;
    return Variant();
  }

  std::optional<Variant> position(InvokeKind kind, std::span<const Variant> args) {
    if (!open_) return std::nullopt;
    if (plain_read(kind, args)) return Variant(static_cast<std::int32_t>(position_));
    if (kind != InvokeKind::kPut) return std::nullopt;
    const std::optional<std::int32_t> value = to_int32(args[0]);
    if (!value || *value < 0 || static_cast<std::size_t>(*value) > bytes_.size()) {
      return std::nullopt;
    }
    position_ = static_cast<std::size_t>(*value);
    return Variant();
  }

  std::optional<Variant> charset(InvokeKind kind, std::span<const Variant> args) {
    if (plain_read(kind, args)) return Variant(charset_);
    if (kind != InvokeKind::kPut) return std::nullopt;
    std::optional<std::u16string> value = to_string(args[0]);
    if (!value) return std::nullopt;
    charset_ = std::move(*value);
    return Variant();
  }

  std::optional<Variant> open() {
    if (open_) return std::nullopt;
    open_ = true;
    bytes_.clear();
    position_ = 0;
    return Variant();
  }

  std::optional<Variant> close() {
    if (!open_) return std::nullopt;
    open_ = false;
    bytes_.clear();
    position_ = 0;
    return Variant();
  }

  // Writes at the current position, over what stands there, and moves the position behind the
  // bytes written.
  std::optional<Variant> write(const Variant& data) {
    const ByteSet* bytes = data.get<ByteSet>();
    if (!open_ || type_ != kTypeBinary || (mode_ & 3) == kModeRead || bytes == nullptr) {
      return std::nullopt;
    }
    if (bytes_.size() + bytes->size() > INT32_MAX) return std::nullopt;
    bytes_.replace(position_, bytes->size(), bytes->bytes());
    position_ += bytes->size();
    return Variant();
  }

  // Reads the rest of the stream as text; a count of characters other than "all" is not offered.
  std::optional<Variant> read_text(std::span<const Variant> args) {
    if (!open_ || type_ != kTypeText || (mode_ & 3) == kModeWrite) return std::nullopt;
    if (!args.empty() && to_int32(args[0]) != kReadAll) return std::nullopt;
    std::optional<std::u16string> text =
        decode(charset_, std::string_view(bytes_).substr(position_), position_ == 0);
    if (!text) return std::nullopt;
    position_ = bytes_.size();
    return Variant(std::move(*text));
  }

  std::int32_t type_ = kTypeText;
  std::int32_t mode_ = 0;
  bool open_ = false;
  std::string bytes_;
  std::size_t position_ = 0;
  std::u16string charset_ = u"Unicode";
};

}  // namespace

std::shared_ptr<Component> make_stream() {
  return std::make_shared<Stream>();
}

}  // namespace quelvor::platform
