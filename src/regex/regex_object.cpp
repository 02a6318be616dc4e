/*
 * Wraps one VBScript.RegExp automation component behind Dispatch handles. create makes the
 * component, sets its options and pattern, runs Execute on the subject, and keeps the resulting
 * match collection; every later query reads properties or calls Item on that collection. Texts go
 * to the component through text_variant and come back through variant_text. Match positions arrive
 * as UTF-16 indexes and are turned into byte offsets in the code page text. Each constructor
 * initialises COM once, and destroy, reached at the latest from the destructor, undoes it once.
 */
#include "regex/regex_object.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "regex/variant_text.h"
#include "text/markers.h"

namespace quelvor {
namespace {

using platform::Dispatch;
using platform::Variant;

constexpr int kNoPosition = -2;

// A value that is no object gives the empty handle, so a failing call leads the next calls to
// empty results instead of errors.
Dispatch object_of(const Variant& value) {
  const Dispatch* object = value.get<Dispatch>();
  return object != nullptr ? *object : Dispatch();
}

// A number from a component, truncated toward zero; 0 when it is none.
int number_of(const Variant& value) {
  const std::optional<double> d = platform::to_double(value);
  return d ? truncate_to_int(*d) : 0;
}

// The collection's item with the 1-based `number`, or an empty handle.
Dispatch item(const Dispatch& collection, int number) {
  // Item counts from 0, so number 1 asks for Item(0); INT_MIN is refused because subtracting 1
  // would overflow.
  if (!collection || number == INT_MIN) return {};
  return object_of(
      platform::invoke_method(collection, "Item", {Variant(std::int32_t{number - 1})}));
}

}  // namespace

RegexObject::RegexObject(platform::ObjectFactory& objects) : objects_(&objects) {
  platform::CoInitialize(nullptr);
}

RegexObject::RegexObject(platform::ObjectFactory& objects, Dispatch component, Dispatch matches,
                         Variant subject)
    : objects_(&objects),
      component_(std::move(component)),
      matches_(std::move(matches)),
      subject_(std::move(subject)) {
  platform::CoInitialize(nullptr);
}

RegexObject::~RegexObject() {
  destroy();
}

// The flag stops a second CoUninitialize when destroy was called before the destructor.
void RegexObject::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  component_ = {};
  matches_ = {};
  subject_ = {};
  platform::CoUninitialize();
}

RegexObject RegexObject::copy() const {
  // The private constructor initialises COM again for the copy, which its own destroy later
  // balances.
  return RegexObject(*objects_, component_, matches_, subject_);
}

// A destroyed object stays unusable; the old component and collection are released before the new
// component is made.
bool RegexObject::create(TextView pattern, TextView subject, const RegexOptions& options) {
  if (destroyed_) return false;
  component_ = {};
  matches_ = {};
  component_ = objects_->create_object("VBScript.RegExp");

  platform::put_property(component_, "IgnoreCase", Variant(!options.case_sensitive));
  platform::put_property(component_, "Multiline", Variant(options.multiline));
  // The component has no such member: the write fails and "." never matches a line break.
  platform::put_property(component_, "Singleline", Variant(true));
  platform::put_property(component_, "Global", Variant(options.global));

  const Text working = options.quote_placeholder ? replace_subtext(pattern, kQuotePlaceholder, "\"",
                                                                   1, kAllOccurrences, true)
                                                 : Text(pattern);
  platform::put_property(component_, "Pattern", text_variant(working));

  // The subject is kept as a string value because Replace and the offset calculation reuse it.
  subject_ = text_variant(subject);
  matches_ = object_of(platform::invoke_method(component_, "Execute", {subject_}));
  // False when Execute gave no collection, for instance for a pattern the component refuses or a
  // missing component.
  return static_cast<bool>(matches_);
}

Text RegexObject::get_pattern() const {
  return variant_text(platform::get_property(component_, "Pattern"));
}

Text RegexObject::replace(TextView replacement) const {
  return variant_text(
      platform::invoke_method(component_, "Replace", {subject_, text_variant(replacement)}));
}

int RegexObject::match_count() const {
  return number_of(platform::get_property(matches_, "Count"));
}

Dispatch RegexObject::match(int match_index) const {
  return item(matches_, match_index);
}

// Example: for a subject "中a" with FirstIndex 1, the one-unit prefix "中" becomes its code page
// text, whose byte length is the offset.
int RegexObject::match_offset(const Dispatch& m) const {
  // FirstIndex counts UTF-16 code units; the offset in bytes is the length of the text in front
  // of the match.
  const std::u16string subject = platform::to_string(subject_).value_or(std::u16string());
  const int first = number_of(platform::get_property(m, "FirstIndex"));
  // A negative index gives 0, and one beyond the subject is clamped to its length.
  const std::size_t units =
      first <= 0 ? 0 : std::min(static_cast<std::size_t>(first), subject.size());
  return text_length(utf16_to_text(std::u16string_view(subject).substr(0, units)));
}

Text RegexObject::match_text(int match_index, int* position) const {
  const Dispatch m = match(match_index);
  Text text = variant_text(platform::get_property(m, "Value"));
  if (position != nullptr) *position = m ? match_offset(m) : kNoPosition;
  return text;
}

Text RegexObject::submatch_text(int match_index, int group_index, int* position) const {
  const Dispatch m = match(match_index);
  const Dispatch groups = object_of(platform::get_property(m, "SubMatches"));
  // INT_MIN is refused here too because subtracting 1 would overflow.
  const Variant group =
      group_index == INT_MIN
          ? Variant()
          : platform::invoke_method(groups, "Item", {Variant(std::int32_t{group_index - 1})});
  Text text = variant_text(group);
  if (position != nullptr) {
    // Only the match's offset is known; the group is the first occurrence of its text from there,
    // which its own text always provides.
    if (group.get<std::u16string>() == nullptr) {
      *position = kNoPosition;
    } else {
      const int start = match_offset(m);
      if (text.empty()) {
        *position = start;
      } else {
        const Text subject = variant_text(subject_);
        // The search starts one past the 0-based match offset, and one is subtracted from the
        // result, to move between the two ways of counting positions.
        const int found = find_text(subject, text, start + 1, false);
        *position = found < 0 ? kNoPosition : found - 1;
      }
    }
  }
  return text;
}

int RegexObject::submatch_count() const {
  // Groups are counted on match 1 only; without a match the chain of empty handles gives 0.
  const Dispatch groups = object_of(platform::get_property(match(1), "SubMatches"));
  return number_of(platform::get_property(groups, "Count"));
}

}  // namespace quelvor
