// RegexObject: a regular expression over the "VBScript.RegExp" component. It keeps one instance
// of the component, the match collection of its last match run and that run's subject, and
// answers questions about the matches. Nothing raises or shows an error: a missing component, a
// rejected pattern or any failing member gives false, the empty text or 0.
#pragma once

#include <cstdint>

#include "core/text.h"
#include "platform/automation.h"

namespace quelvor {

// How create matches. The defaults are the object's: letter case ignored, "^" and "$" at every
// line, every match collected, the placeholder left as it is.
struct RegexOptions {
  bool case_sensitive = false;
  bool multiline = true;
  bool global = true;
  // Every kQuotePlaceholder in the pattern stands for a double quote.
  bool quote_placeholder = false;
};

class RegexObject {
 public:
  // A new object with empty members, which makes its components with `objects` (it must outlive
  // the object and its copies); initialises COM for the calling thread.
  explicit RegexObject(platform::ObjectFactory& objects = platform::system_objects());
  // Destroys the object unless destroy() did already.
  ~RegexObject();
  RegexObject(const RegexObject&) = delete;
  RegexObject& operator=(const RegexObject&) = delete;

  // The operations, in the order of the object's table of operations.

  // Releases the component, the match collection and the subject, and uninitialises COM once.
  // Later calls do nothing, and the object then answers every query with empty results.
  void destroy();

  // A new object sharing this one's component and match collection, with its own copy of the
  // subject. It initialises COM for itself, so that its destruction leaves the count balanced.
  RegexObject copy() const;

  // Makes a new component with the options, sets `pattern`, keeps `subject` and runs the match.
  // True when a match collection was obtained, also one without matches.
  bool create(TextView pattern, TextView subject, const RegexOptions& options = {});

  // The slot the object's table of operations keeps free between create and get_pattern, so that
  // the later operations keep their places; it does nothing.
  void reserved() noexcept {}

  // The component's pattern; empty without a component.
  Text get_pattern() const;

  // The kept subject with the matches of the last create's pattern and options replaced by
  // `replacement`, in which $1..$99, $&, $`, $' and $$ are expanded.
  Text replace(TextView replacement) const;

  int match_count() const;

  // The text of match `match_index` (from 1); empty for a match that does not exist. With
  // `position`, it receives the match's 0-based byte offset in the subject, or -2 when the match
  // does not exist.
  Text match_text(int match_index, int* position = nullptr) const;

  // The text of capture group `group_index` (from 1) of match `match_index`; empty for a group
  // that took no part in the match or does not exist. With `position`, it receives the 0-based
  // byte offset of the first occurrence of that text at or after the start of the match, or -2
  // when there is no such match or group.
  Text submatch_text(int match_index, int group_index, int* position = nullptr) const;

  // The number of capture groups of the first match; 0 without a match.
  int submatch_count() const;

 private:
  RegexObject(platform::ObjectFactory& objects, platform::Dispatch component,
              platform::Dispatch matches, platform::Variant subject);

  // Match `match_index` (from 1) of the collection, or an empty handle.
  platform::Dispatch match(int match_index) const;
  // The byte offset at which `match` begins in the subject as text.
  int match_offset(const platform::Dispatch& match) const;

  platform::ObjectFactory* objects_;
  platform::Dispatch component_;
  platform::Dispatch matches_;
  platform::Variant subject_{std::int32_t{0}};
  bool destroyed_ = false;
};

}  // namespace quelvor
