// What other X clients put in title and icon properties, decoded without
// reading past the bytes given (run under ASan too).
#include "platform/screen_capture/stand_in/backends/x11/x11_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Copies into a heap block of exactly the text's size, so ASan sees any
// read past the end.
template <typename Decode>
std::u16string DecodeExact(const std::string& bytes, Decode&& decode, bool& valid) {
  auto copy = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  valid = true;
  return decode(std::string_view(copy.get(), bytes.size()), &valid);
}

TEST(X11TextTest, Utf8TitlesDecodeAndBadBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string expected;
    bool valid;
  } cases[] = {
      {"Plain", u"Plain", true},
      {"Caf\xC3\xA9", u"Caf\u00E9", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xC3", u"\uFFFD", false},                                // cut before its end
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD", false},            // cut short four-byte sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"a\xFF"
       "b",
       u"a\uFFFDb", false},
      {"", u"", true},
  };
  for (const Case& c : cases) {
    bool valid = true;
    EXPECT_EQ(DecodeExact(
                  c.bytes, [](std::string_view t, bool* v) { return Utf8ToUtf16(t, v); }, valid),
              c.expected)
        << c.bytes;
    EXPECT_EQ(valid, c.valid) << c.bytes;
  }
}

TEST(X11TextTest, CompoundTextKeepsLatinAndUtf8SegmentsAndReplacesOtherSets) {
  struct Case {
    std::string bytes;
    std::u16string expected;
    bool valid;
  } cases[] = {
      {"xterm", u"xterm", true},
      {"Gr\xFCn", u"Gr\u00FCn", true},                            // Latin-1 right half
      {"a\x1B%G\xE2\x82\xAC\x1B%@\xE9", u"a\u20AC\u00E9", true},  // UTF-8 segment
      {"a\x1B$)B\xB0\xA1z", u"a\uFFFD\uFFFDz", false},            // GB 2312 right half
      {"a\x1B$(B\x30\x21\x1B(Bz", u"a\uFFFD\uFFFDz", false},      // JIS left half, back
      {"cut\x1B$", u"cut", true},                                 // escape cut short
      {"\x1B", u"", true},
  };
  for (const Case& c : cases) {
    bool valid = true;
    EXPECT_EQ(
        DecodeExact(
            c.bytes, [](std::string_view t, bool* v) { return CompoundTextToUtf16(t, v); }, valid),
        c.expected)
        << c.bytes;
    EXPECT_EQ(valid, c.valid) << c.bytes;
  }
  EXPECT_EQ(Latin1ToUtf16("\xFF\x41"), u"\u00FFA");
}

TEST(X11TextTest, IconPickTakesTheLargestUpTo256AndStopsAtBogusLengths) {
  const auto icon = [](uint32_t w, uint32_t h) {
    std::vector<uint32_t> words{w, h};
    words.resize(2 + static_cast<size_t>(w) * h, 0xFF112233u);
    return words;
  };
  const auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    bool found;
    uint32_t width;
    size_t offset;
  } cases[] = {
      {"one", icon(16, 16), true, 16, 2},
      {"largest fitting", join({icon(16, 16), icon(48, 48), icon(32, 32)}), true, 48, 2 + 258},
      {"too large skipped", join({icon(300, 300), icon(64, 64)}), true, 64, 2 + 90000 + 2},
      {"only too large: smallest", join({icon(512, 512), icon(300, 300)}), true, 300,
       2 + 262144 + 2},
      {"claims more than there is", {4096, 4096, 1, 2, 3}, false, 0, 0},
      {"good then bogus", join({icon(8, 8), {100, 100, 1}}), true, 8, 2},
      {"zero size", {0, 16, 1}, false, 0, 0},
      {"overflowing product", {0xFFFFFFFFu, 0xFFFFFFFFu, 1}, false, 0, 0},
      {"one word", {16}, false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Exactly sized heap copy: a read past count shows under ASan.
    auto copy = std::make_unique<uint32_t[]>(c.words.size() + 0);
    std::copy(c.words.begin(), c.words.end(), copy.get());
    IconChoice choice;
    EXPECT_EQ(PickIcon(c.words.empty() ? nullptr : copy.get(), c.words.size(), choice), c.found)
        << c.name;
    if (c.found) {
      EXPECT_EQ(choice.width, c.width) << c.name;
      EXPECT_EQ(choice.offset, c.offset) << c.name;
    }
  }
}

}  // namespace
}  // namespace VANTRELL_SCREEN_CAPTURE
