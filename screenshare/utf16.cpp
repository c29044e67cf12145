/*
 * Converts a zero-terminated UTF-16 string to UTF-8, first replacing unpaired surrogates with
 * U+FFFD so utf8cpp accepts every input; u"A\xD800B" becomes "A", U+FFFD, "B".
 */
#include "screenshare/utf16.h"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace VANTRELL_SCREENSHARE {
namespace {

bool IsLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  // utf8cpp throws on an unpaired surrogate, so those are replaced first.
  std::u16string units;
  for (const char16_t* unit = text; *unit != 0; ++unit) {
    // Reading unit[1] stays in bounds: a lead is never the terminator, so the next unit exists.
    if (IsLead(*unit) && IsTrail(unit[1])) {
      units.push_back(*unit);
      units.push_back(*++unit);
    } else if (IsLead(*unit) || IsTrail(*unit)) {
      units.push_back(u'\uFFFD');
    } else {
      units.push_back(*unit);
    }
  }
  std::string utf8;
  // Three bytes per unit suffice: one unit gives at most three, a pair gives four.
  utf8.reserve(units.size() * 3);
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(utf8));
  return utf8;
}

}  // namespace VANTRELL_SCREENSHARE
