// Window texts arrive from the capture library as UTF-16 and leave as UTF-8.
#pragma once

#include <string>

namespace VANTRELL_SCREENSHARE {

// Real UTF-8: a surrogate pair becomes one four-byte sequence, an unpaired
// surrogate becomes U+FFFD, everything else is kept. Null gives "".
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace VANTRELL_SCREENSHARE
