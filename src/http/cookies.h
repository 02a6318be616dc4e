// Merging the cookies a response sets into the cookie text held so far.
#pragma once

#include "core/text.h"

namespace quelvor {

// Both texts lose their spaces; `new_cookies` keeps that form. New items replace old ones of
// the same name, items ending in "=deleted" drop the cookie, repeated items go. The merged text
// ("; " between items) is returned and also left in `old_cookies`.
Text merge_cookies(Text& old_cookies, Text& new_cookies);

}  // namespace quelvor
