// Turning a book title from a web page into one folder name that is valid on Windows and Linux.
#pragma once

#include "core/text.h"

namespace quelvor {

// A title that is already a valid folder name comes back byte for byte, and so does the empty
// title. Otherwise: characters a file name cannot hold (\ / : * ? " < > | and control
// characters) and a first byte with nothing after it become "_"; a name of dots only becomes
// underscores; the dots and spaces that Windows drops at the end are dropped; a device name
// such as CON, CONIN$ or LPT1 gets a "_" in front; a name that takes more than 255 bytes in
// UTF-8, the "_" included, is cut at a character boundary.
Text safe_folder_name(TextView title);

}  // namespace quelvor
