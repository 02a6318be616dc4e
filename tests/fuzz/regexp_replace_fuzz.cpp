// The "VBScript.RegExp" component's Replace, driven through the automation interface: its answer
// must be the subject with each match that Execute reports replaced by the replacement text, its
// $ forms expanded ($$, $&, $`, $', $1 to $99; anything else stands for itself). Input: a flag
// byte (IgnoreCase, Global, Multiline), then pattern, subject and replacement separated by zero
// bytes, each read as UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/automation.h"

namespace {

namespace pf = quelvor::platform;
using quelvor::fuzz::utf16_from_utf8;

// start is Execute's FirstIndex, an offset in UTF-16 units into the subject.
struct Match {
  std::size_t start = 0;
  std::u16string value;
  std::vector<std::u16string> groups;  // empty for a group that took no part
};

std::string show(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
  }
  return out;
}

// Empty when the result holds no Dispatch or a null one, which is how a failed call is seen.
std::optional<pf::Dispatch> object(const pf::Variant& v) {
  const pf::Dispatch* d = v.get<pf::Dispatch>();
  if (d == nullptr || !*d) return std::nullopt;
  return *d;
}

// -1 when Count cannot be read as a 32-bit number; execute checks for this.
std::int32_t count_of(const pf::Dispatch& collection) {
  return pf::to_int32(pf::get_property(collection, "Count")).value_or(-1);
}

// The matches as Execute reports them, read through the collection's members.
std::optional<std::vector<Match>> execute(const pf::Dispatch& regexp,
                                          const std::u16string& subject) {
  // An empty result here, as for a pattern the component refuses, must match Replace failing too;
  // the caller checks that.
  const auto matches = object(pf::invoke_method(regexp, "Execute", {pf::Variant(subject)}));
  if (!matches) return std::nullopt;
  std::vector<Match> out;
  const std::int32_t n = count_of(*matches);
  FUZZ_CHECK(n >= 0, show(subject));
  for (std::int32_t i = 0; i < n; ++i) {
    const auto m = object(pf::invoke_method(*matches, "Item", {pf::Variant(i)}));
    FUZZ_CHECK(m.has_value(), "no match " + std::to_string(i));
    Match found;
    // value() throws when Value or FirstIndex cannot be read, which ends the run.
    found.value = pf::to_string(pf::get_property(*m, "Value")).value();
    found.start =
        static_cast<std::size_t>(pf::to_int32(pf::get_property(*m, "FirstIndex")).value());
    const auto groups = object(pf::get_property(*m, "SubMatches"));
    FUZZ_CHECK(groups.has_value(), "no SubMatches");
    const std::int32_t g = count_of(*groups);
    for (std::int32_t k = 0; k < g; ++k) {
      found.groups.push_back(
          pf::to_string(pf::invoke_method(*groups, "Item", {pf::Variant(k)})).value());
    }
    out.push_back(std::move(found));
  }
  return out;
}

// A two-digit group number is taken first when it is between 1 and the group count; otherwise one
// digit from 1 to the count. With 3 groups "$12" gives group 1 then "2"; with 12 groups it gives
// group 12. "$0" and a final "$" stay as they are.
void expand(std::u16string_view replacement, std::u16string_view subject, const Match& m,
            std::u16string& out) {
  const std::size_t groups = m.groups.size();
  const std::size_t end = m.start + m.value.size();
  const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    // A lone '$' at the very end has nothing to expand and is copied.
    if (replacement[i] != u'$' || i + 1 == replacement.size()) {
      out += replacement[i];
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out += u'$';
    } else if (next == u'&') {
      out += m.value;
    } else if (next == u'`') {
      out += subject.substr(0, m.start);
    } else if (next == u'\'') {
      out += subject.substr(end);
    } else if (digit(next) && i + 2 < replacement.size() && digit(replacement[i + 2]) &&
               (next - u'0') * 10 + (replacement[i + 2] - u'0') >= 1 &&
               static_cast<std::size_t>((next - u'0') * 10 + (replacement[i + 2] - u'0')) <=
                   groups) {
      out +=
          m.groups[static_cast<std::size_t>((next - u'0') * 10 + (replacement[i + 2] - u'0')) - 1];
      i += 2;
      continue;
    } else if (digit(next) && next != u'0' && static_cast<std::size_t>(next - u'0') <= groups) {
      out += m.groups[static_cast<std::size_t>(next - u'0') - 1];
    } else {
      out += u'$';  // stands for itself; what follows is read as usual
      continue;
    }
    // Skips the character after '$', already used; the two-digit branch has moved past both digits
    // itself.
    ++i;
  }
}

// Empty when Replace gives anything other than a string.
std::optional<std::u16string> replace(const pf::Dispatch& regexp, const std::u16string& subject,
                                      const std::u16string& replacement) {
  const pf::Variant v =
      pf::invoke_method(regexp, "Replace", {pf::Variant(subject), pf::Variant(replacement)});
  if (v.type() != pf::Variant::Type::kString) return std::nullopt;
  return *v.get<std::u16string>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Initialised once per process, before any input creates the component.
  pf::CoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const std::u16string pattern = utf16_from_utf8(in.field());
  const std::u16string subject = utf16_from_utf8(in.field());
  // The replacement takes all that is left, so it may hold zero bytes, which become U+0000 units.
  const std::u16string replacement = utf16_from_utf8(in.rest());

  // A new object for each input, so one input's settings never carry over to the next.
  const pf::Dispatch regexp = pf::create_object("VBScript.RegExp");
  FUZZ_CHECK(static_cast<bool>(regexp), "no VBScript.RegExp");
  FUZZ_CHECK(pf::put_property(regexp, "Pattern", pf::Variant(pattern)) &&
                 pf::put_property(regexp, "IgnoreCase", pf::Variant((flags & 1) != 0)) &&
                 pf::put_property(regexp, "Global", pf::Variant((flags & 2) != 0)) &&
                 pf::put_property(regexp, "Multiline", pf::Variant((flags & 4) != 0)),
             "a property write failed");
  const std::string what = "pattern " + show(pattern) + " subject " + show(subject) +
                           " replacement " + show(replacement) + " flags " +
                           std::to_string(flags & 7);

  const std::optional<std::vector<Match>> matches = execute(regexp, subject);
  const std::optional<std::u16string> replaced = replace(regexp, subject, replacement);
  FUZZ_CHECK(matches.has_value() == replaced.has_value(), what);
  if (!matches) return 0;
  // Without Global, Execute may report at most one match.
  FUZZ_CHECK((flags & 2) != 0 || matches->size() <= 1, what);

  std::u16string want;
  std::size_t copied = 0;
  // Requiring m.start >= copied keeps the matches in order and not overlapping. Example: subject
  // "abcab", pattern "b", Global, replacement "[$&]": matches at 1 and 4 give "a[b]ca[b]".
  for (const Match& m : *matches) {
    FUZZ_CHECK(m.start >= copied && m.start + m.value.size() <= subject.size() &&
                   subject.compare(m.start, m.value.size(), m.value) == 0,
               what + " a match that is not in the subject where it is said to be");
    want.append(subject, copied, m.start - copied);
    expand(replacement, subject, m, want);
    copied = m.start + m.value.size();
  }
  // Whatever follows the last match is copied unchanged.
  want.append(subject, copied);
  FUZZ_CHECK(*replaced == want, what + " gave " + show(*replaced) + " want " + show(want));

  // Each match put back in place of itself leaves the subject as it was.
  FUZZ_CHECK(replace(regexp, subject, u"$&") == subject, what);
  const pf::Variant tested = pf::invoke_method(regexp, "Test", {pf::Variant(subject)});
  // Test must say true exactly when Execute found at least one match.
  FUZZ_CHECK(pf::to_bool(tested) == !matches->empty(), what);
  return 0;
}
