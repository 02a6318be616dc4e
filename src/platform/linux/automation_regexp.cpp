// The "VBScript.RegExp" component on PCRE2's 16-bit library, run without UTF so that "\w", "\b"
// and letter case stay ASCII and offsets count UTF-16 code units. Patterns are written in the
// component's own (ECMAScript-like) syntax and translated before PCRE2 compiles them:
//   - "." and the anchors exclude or see the four line terminators LF, CR, U+2028 and U+2029,
//     and "^" and "$" are start and end of the subject unless Multiline is set;
//   - "\v" is the vertical tab, and a backslash before a letter that has no meaning of its own
//     stands for the letter, so PCRE2's extra escapes (\A, \Q, \K, \h, ...) never apply;
//   - "[" inside a class is a plain character, so "[:alpha:]" is no POSIX class;
//   - "\uHHHH", "\xHH", empty classes "[]" and "[^]", and back references to groups that took no
//     part (matching the empty string) are set through PCRE2's options.
// Replacement texts follow the component's rules: $1..$99, $&, $`, $' and $$.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "platform/automation.h"
#include "platform/shared/automation_component.h"

namespace quelvor::platform {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

constexpr std::u16string_view kNotLineTerminator = u"[^\\n\\r\\u2028\\u2029]";
constexpr std::u16string_view kLineStart = u"(?<![^\\n\\r\\u2028\\u2029])";
constexpr std::u16string_view kLineEnd = u"(?![^\\n\\r\\u2028\\u2029])";

// Appends the translation of the escape whose backslash stands at p[i] and whose character
// p[i + 1] exists; answers the index of the escape's last character.
std::size_t translate_escape(std::u16string_view p, std::size_t i, bool in_class,
                             std::u16string& out) {
  const char16_t e = p[i + 1];
  if (e == u'v') {
    out += u"\\x0b";
  } else if (e == u'c') {
    if (i + 2 < p.size() && ascii::is_letter(p[i + 2])) {
      out += u"\\c";
      out += p[i + 2];
      return i + 2;
    }
    out += u"\\\\c";  // a "\c" without a letter is a backslash and a "c"
  } else if (ascii::is_digit(e) ||
             std::u16string_view(u"dDwWsStnrfxub").find(e) != std::u16string_view::npos ||
             (e == u'B' && !in_class)) {
    out += u'\\';
    out += e;
  } else if (ascii::is_letter(e) || e > 0x7F) {
    out += e;
  } else {
    out += u'\\';
    out += e;
  }
  return i + 1;
}

std::u16string translate_pattern(std::u16string_view p, bool multiline) {
  std::u16string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    if (c == u'\\') {
      if (i + 1 == p.size()) {
        out += c;  // a trailing backslash, which PCRE2 rejects as the component does
      } else {
        i = translate_escape(p, i, in_class, out);
      }
    } else if (in_class) {
      if (c == u']') in_class = false;
      if (c == u'[') out += u'\\';
      out += c;
    } else if (c == u'[') {
      in_class = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == u'^') out += p[++i];
    } else if (c == u'.') {
      out += kNotLineTerminator;
    } else if (c == u'^') {
      out += multiline ? kLineStart : u"^";
    } else if (c == u'$') {
      out += multiline ? kLineEnd : u"\\z";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<PCRE2_UCHAR> code_units(std::u16string_view s) {
  // One unit more than needed, so the data pointer is never null.
  std::vector<PCRE2_UCHAR> units(s.size() + 1, 0);
  for (std::size_t i = 0; i < s.size(); ++i) units[i] = s[i];
  return units;
}

// One match: its text, its offset in the subject and its groups (nothing for a group that took
// no part).
struct Found {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::optional<std::u16string>> groups;
};

// A compiled pattern with its match data and number of groups.
struct Compiled {
  std::u16string pattern;
  std::uint32_t options = 0;
  Code code;
  MatchData data;
  std::uint32_t groups = 0;
};

// The compiled form of `pattern` with `options`, or null when it does not compile. Compiling,
// and above all compiling to machine code, costs far more than matching a page, and a program
// uses few patterns, so each thread keeps the ones it compiled last.
Compiled* compiled(const std::u16string& pattern, std::uint32_t options) {
  constexpr std::size_t kKept = 8;
  thread_local std::vector<std::unique_ptr<Compiled>> kept;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]->options == options && kept[i]->pattern == pattern) {
      // The most recent goes first.
      std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                  kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return kept.front().get();
    }
  }
  auto entry = std::make_unique<Compiled>();
  entry->pattern = pattern;
  entry->options = options;
  const std::vector<PCRE2_UCHAR> units = code_units(pattern);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  entry->code.reset(
      pcre2_compile(units.data(), units.size() - 1, options, &error, &error_offset, nullptr));
  if (!entry->code) return nullptr;
  entry->data.reset(pcre2_match_data_create_from_pattern(entry->code.get(), nullptr));
  if (!entry->data ||
      pcre2_pattern_info(entry->code.get(), PCRE2_INFO_CAPTURECOUNT, &entry->groups) != 0) {
    return nullptr;
  }
  // Without machine code (no JIT on this machine, or no memory for it) the interpreter matches.
  pcre2_jit_compile(entry->code.get(), PCRE2_JIT_COMPLETE);
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), std::move(entry));
  return kept.front().get();
}

// One match attempt; a pattern too deep for the machine code's stack is matched again by the
// interpreter, which has no such limit.
int match_at(const Compiled& c, const PCRE2_UCHAR* units, PCRE2_SIZE length, PCRE2_SIZE from) {
  const int rc = pcre2_match(c.code.get(), units, length, from, 0, c.data.get(), nullptr);
  if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
  return pcre2_match(c.code.get(), units, length, from, PCRE2_NO_JIT, c.data.get(), nullptr);
}

// The matches of `pattern` in `subject`, all of them or only the first; nothing when the pattern
// does not compile or matching fails.
std::optional<std::vector<Found>> find_matches(const std::u16string& pattern, bool ignore_case,
                                               bool multiline, std::u16string_view subject,
                                               bool all) {
  if (subject.size() > INT32_MAX) return std::nullopt;
  const std::uint32_t options = PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP |
                                (ignore_case ? PCRE2_CASELESS : 0);
  const Compiled* const c = compiled(translate_pattern(pattern, multiline), options);
  if (c == nullptr) return std::nullopt;
  const std::uint32_t groups = c->groups;

  const std::vector<PCRE2_UCHAR> units = code_units(subject);
  const PCRE2_SIZE length = subject.size();
  std::vector<Found> found;
  PCRE2_SIZE from = 0;
  while (from <= length) {
    const int rc = match_at(*c, units.data(), length, from);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(c->data.get());
    Found f;
    f.start = ovector[0];
    f.end = ovector[1] < ovector[0] ? ovector[0] : ovector[1];
    for (std::uint32_t g = 1; g <= groups; ++g) {
      const PCRE2_SIZE start = ovector[2 * g], end = ovector[2 * g + 1];
      if (start == PCRE2_UNSET || end < start) {
        f.groups.emplace_back();
      } else {
        f.groups.emplace_back(subject.substr(start, end - start));
      }
    }
    found.push_back(std::move(f));
    if (!all) break;
    // After an empty match the search goes on one unit further, so it cannot stall.
    from = found.back().end > found.back().start ? found.back().end : found.back().end + 1;
  }
  return found;
}

// Appends `replacement` for the match `m` of `subject`, with its $ forms expanded.
void expand_replacement(std::u16string_view replacement, std::u16string_view subject,
                        const Found& m, std::u16string& out) {
  const std::size_t groups = m.groups.size();
  auto append_group = [&](std::size_t n) {
    if (m.groups[n - 1]) out += *m.groups[n - 1];
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char16_t c = replacement[i];
    if (c != u'$' || i + 1 == replacement.size()) {
      out += c;
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out += u'$';
      ++i;
    } else if (next == u'&') {
      out += subject.substr(m.start, m.end - m.start);
      ++i;
    } else if (next == u'`') {
      out += subject.substr(0, m.start);
      ++i;
    } else if (next == u'\'') {
      out += subject.substr(m.end);
      ++i;
    } else if (ascii::is_digit(next)) {
      // Two digits when they name a group, otherwise one; "$0" and groups the pattern does not
      // have stay as they stand.
      const std::size_t one = static_cast<std::size_t>(next - u'0');
      if (i + 2 < replacement.size() && ascii::is_digit(replacement[i + 2])) {
        const std::size_t two = one * 10 + static_cast<std::size_t>(replacement[i + 2] - u'0');
        if (two >= 1 && two <= groups) {
          append_group(two);
          i += 2;
          continue;
        }
      }
      if (one >= 1 && one <= groups) {
        append_group(one);
        ++i;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
}

// A read of a property that takes no index.
bool plain_read(InvokeKind kind, std::span<const Variant> args) noexcept {
  return kind != InvokeKind::kPut && args.empty();
}
// A read of an indexed property such as "Item".
bool indexed_read(InvokeKind kind, std::span<const Variant> args) noexcept {
  return kind != InvokeKind::kPut && args.size() == 1;
}

// The item of `items` with the 0-based number in `index`, or nothing.
template <class T>
const T* item_at(const std::vector<T>& items, const Variant& index) {
  const std::optional<std::int32_t> i = to_int32(index);
  if (!i || *i < 0 || static_cast<std::size_t>(*i) >= items.size()) return nullptr;
  return &items[static_cast<std::size_t>(*i)];
}

Variant count_of(std::size_t n) {
  return Variant(static_cast<std::int32_t>(n));
}

class SubMatches final : public Component {
 public:
  explicit SubMatches(std::vector<std::optional<std::u16string>> groups)
      : groups_(std::move(groups)) {}

  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override {
    if (is_member(name, "Count") && plain_read(kind, args)) return count_of(groups_.size());
    if (is_member(name, "Item") && indexed_read(kind, args)) {
      const std::optional<std::u16string>* group = item_at(groups_, args[0]);
      if (group == nullptr) return std::nullopt;
      return *group ? Variant(**group) : Variant();
    }
    return std::nullopt;
  }

 private:
  std::vector<std::optional<std::u16string>> groups_;
};

class Match final : public Component {
 public:
  Match(std::u16string value, std::size_t first_index, Dispatch submatches)
      : value_(std::move(value)),
        first_index_(static_cast<std::int32_t>(first_index)),
        submatches_(std::move(submatches)) {}

  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override {
    if (!plain_read(kind, args)) return std::nullopt;
    if (is_member(name, "Value")) return Variant(value_);
    if (is_member(name, "FirstIndex")) return Variant(first_index_);
    if (is_member(name, "Length")) return count_of(value_.size());
    if (is_member(name, "SubMatches")) return Variant(submatches_);
    return std::nullopt;
  }

 private:
  std::u16string value_;
  std::int32_t first_index_;
  Dispatch submatches_;
};

class Matches final : public Component {
 public:
  explicit Matches(std::vector<Dispatch> items) : items_(std::move(items)) {}

  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override {
    if (is_member(name, "Count") && plain_read(kind, args)) return count_of(items_.size());
    if (is_member(name, "Item") && indexed_read(kind, args)) {
      const Dispatch* item = item_at(items_, args[0]);
      if (item == nullptr) return std::nullopt;
      return Variant(*item);
    }
    return std::nullopt;
  }

 private:
  std::vector<Dispatch> items_;
};

class RegExp final : public Component {
 public:
  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override {
    if (is_member(name, "Pattern")) return pattern(kind, args);
    if (is_member(name, "IgnoreCase")) return flag(ignore_case_, kind, args);
    if (is_member(name, "Global")) return flag(global_, kind, args);
    if (is_member(name, "Multiline")) return flag(multiline_, kind, args);
    if (kind != InvokeKind::kMethod) return std::nullopt;
    if (is_member(name, "Execute") && args.size() == 1) return execute(args[0]);
    if (is_member(name, "Replace") && args.size() == 2) return replace(args[0], args[1]);
    if (is_member(name, "Test") && args.size() == 1) return test(args[0]);
    return std::nullopt;
  }

 private:
  std::optional<Variant> pattern(InvokeKind kind, std::span<const Variant> args) {
    if (plain_read(kind, args)) return Variant(pattern_);
    if (kind != InvokeKind::kPut) return std::nullopt;
    std::optional<std::u16string> value = to_string(args[0]);
    if (!value) return std::nullopt;
    pattern_ = std::move(*value);
    return Variant();
  }

  static std::optional<Variant> flag(bool& member, InvokeKind kind, std::span<const Variant> args) {
    if (plain_read(kind, args)) return Variant(member);
    if (kind != InvokeKind::kPut) return std::nullopt;
    const std::optional<bool> value = to_bool(args[0]);
    if (!value) return std::nullopt;
    member = *value;
    return Variant();
  }

  std::optional<std::vector<Found>> run(const std::u16string& subject, bool all) const {
    return find_matches(pattern_, ignore_case_, multiline_, subject, all);
  }

  std::optional<Variant> execute(const Variant& subject_value) const {
    const std::optional<std::u16string> subject = to_string(subject_value);
    if (!subject) return std::nullopt;
    std::optional<std::vector<Found>> found = run(*subject, global_);
    if (!found) return std::nullopt;
    std::vector<Dispatch> items;
    items.reserve(found->size());
    for (Found& f : *found) {
      Dispatch submatches(std::make_shared<SubMatches>(std::move(f.groups)));
      items.emplace_back(std::make_shared<Match>(subject->substr(f.start, f.end - f.start), f.start,
                                                 std::move(submatches)));
    }
    return Variant(Dispatch(std::make_shared<Matches>(std::move(items))));
  }

  std::optional<Variant> replace(const Variant& subject_value,
                                 const Variant& replacement_value) const {
    const std::optional<std::u16string> subject = to_string(subject_value);
    const std::optional<std::u16string> replacement = to_string(replacement_value);
    if (!subject || !replacement) return std::nullopt;
    const std::optional<std::vector<Found>> found = run(*subject, global_);
    if (!found) return std::nullopt;
    std::u16string out;
    std::size_t copied = 0;
    for (const Found& f : *found) {
      out.append(*subject, copied, f.start - copied);
      expand_replacement(*replacement, *subject, f, out);
      copied = f.end;
    }
    out.append(*subject, copied);
    return Variant(std::move(out));
  }

  std::optional<Variant> test(const Variant& subject_value) const {
    const std::optional<std::u16string> subject = to_string(subject_value);
    if (!subject) return std::nullopt;
    const std::optional<std::vector<Found>> found = run(*subject, false);
    if (!found) return std::nullopt;
    return Variant(!found->empty());
  }

  std::u16string pattern_;
  bool ignore_case_ = false;
  bool global_ = false;
  bool multiline_ = false;
};

}  // namespace

std::shared_ptr<Component> make_regexp() {
  return std::make_shared<RegExp>();
}

}  // namespace quelvor::platform
