// Small routines on texts taken as delimited lists. Items compare byte for byte; lookups are
// linear scans in list order.
#pragma once

#include "core/text.h"
#include "core/text_array.h"

namespace quelvor {

// The name of a name=value item: the bytes in front of the first "=" (the whole item without
// one), with leading and trailing spaces trimmed.
Text cookie_name(TextView item);
bool has_cookie_name(const TextArray& items, TextView name);
// 1-based index of the first item equal to `item`, or -1.
int find_item(const TextArray& items, TextView item);
// Replaces `items` by the characters of `text`: a lead byte (0x81 or above) with the byte after
// it, CR with a following LF, any other byte alone. Returns the number of items.
int split_characters(TextView text, TextArray& items);
// The items of `text` (split at `delimiter`, or into characters) without repeats, in order of
// first appearance, joined by `delimiter`.
Text dedupe_items(TextView text, TextView delimiter, bool split_by_delimiter);

}  // namespace quelvor
