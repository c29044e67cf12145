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

// Icon sets walked as the backend reads them: in reads of at most readWords
// words, each a heap block of exactly what it holds (ASan sees a read past
// it), at most maxReads of them. The chosen icon's pixels are its own: each
// icon's pixels hold its index in the set.
TEST(X11TextTest, IconScanTakesTheBestWholeIconWithinTheReadLimit) {
  uint32_t mark = 0;
  const auto icon = [&mark](uint32_t w, uint32_t h) {
    std::vector<uint32_t> words{w, h};
    words.resize(2 + static_cast<size_t>(w) * h, ++mark);
    return words;
  };
  const auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  constexpr size_t kRead = 1u << 20;
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    size_t readWords;
    int maxReads;
    bool found;
    uint32_t width, height;
    uint32_t mark;     // the chosen icon's pixels
    uint32_t skipped;  // icons larger than a read
  } cases[] = {
      {"one", icon(16, 16), kRead, 8, true, 16, 16, mark, 0},
      {"the wanted side", join({icon(16, 16), icon(48, 48), icon(32, 32)}), kRead, 8, true, 32, 32,
       mark, 0},
      {"larger before smaller", join({icon(16, 16), icon(64, 64), icon(24, 24)}), kRead, 8, true,
       64, 64, mark - 1, 0},
      {"of the larger, the nearest", join({icon(256, 256), icon(48, 48), icon(128, 128)}), kRead, 8,
       true, 48, 48, mark - 1, 0},
      {"a thin line loses to a square", join({icon(65535, 1), icon(16, 16)}), kRead, 8, true, 16,
       16, mark, 0},
      {"65535 x 1 alone", icon(65535, 1), kRead, 8, true, 65535, 1, mark, 0},
      {"1 x 65535 alone", icon(1, 65535), kRead, 8, true, 1, 65535, mark, 0},
      {"past the read limit skipped", join({icon(8, 8), icon(2, 1)}), 60, 8, true, 2, 1, mark, 1},
      {"a read that just holds it", join({icon(8, 8), icon(2, 1)}), 66, 8, true, 8, 8, mark - 1, 0},
      {"only past the limit", icon(8, 8), 60, 8, false, 0, 0, 0, 1},
      {"across reads", join({icon(2, 2), icon(3, 3), icon(4, 4), icon(2, 2)}), 20, 8, true, 4, 4,
       mark - 1, 0},
      {"reads run out", join({icon(2, 2), icon(3, 3), icon(4, 4)}), 12, 1, true, 2, 2, mark - 2, 0},
      {"claims more than there is", {4096, 4096, 1, 2, 3}, kRead, 8, false, 0, 0, 0, 0},
      {"good then truncated", join({icon(8, 8), {100, 100, 1}}), kRead, 8, true, 8, 8, mark, 0},
      {"zero sizes", {0, 0, 1, 1, 0xFF}, kRead, 8, false, 0, 0, 0, 0},
      {"zero width", {0, 16, 1}, kRead, 8, false, 0, 0, 0, 0},
      {"product past 32 bits", {0xFFFFFFFFu, 0xFFFFFFFFu, 1}, kRead, 8, false, 0, 0, 0, 0},
      // 65536 × 65537 is 65536 modulo 2^32, and 65536 words follow.
      {"product that wraps to what follows",
       join({{65536, 65537}, std::vector<uint32_t>(65536, 7)}), kRead, 8, false, 0, 0, 0, 0},
      {"one word", {16}, kRead, 8, false, 0, 0, 0, 0},
      {"empty", {}, kRead, 8, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int reads = 0;
    std::unique_ptr<uint32_t[]> block;
    const IconWords read = [&](size_t offset, size_t count) {
      ++reads;
      EXPECT_LE(count, c.readWords) << c.name;
      EXPECT_LE(offset + count, c.words.size()) << c.name;
      block = std::make_unique<uint32_t[]>(count);
      std::copy(c.words.begin() + static_cast<ptrdiff_t>(offset),
                c.words.begin() + static_cast<ptrdiff_t>(offset + count), block.get());
      return std::vector<uint32_t>(block.get(), block.get() + count);
    };
    const IconScan scan = ScanIcons(c.words.size(), c.readWords, c.maxReads, 32, read);
    EXPECT_LE(reads, c.maxReads) << c.name;
    EXPECT_EQ(scan.skipped, c.skipped) << c.name;
    ASSERT_EQ(scan.found, c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(scan.choice.width, c.width) << c.name;
    EXPECT_EQ(scan.choice.height, c.height) << c.name;
    ASSERT_EQ(scan.pixels.size(), static_cast<size_t>(c.width) * c.height) << c.name;
    EXPECT_EQ(scan.pixels.front(), c.mark) << c.name;
    EXPECT_EQ(scan.pixels.back(), c.mark) << c.name;
  }
}

// A set that changes between reads: the walk ends with what it had.
TEST(X11TextTest, IconScanEndsAtAReadThatComesShort) {
  std::vector<uint32_t> words{2, 2, 5, 5, 5, 5, 4, 4};
  words.resize(words.size() + 16, 6);
  int reads = 0;
  const IconScan scan = ScanIcons(words.size(), 20, 8, 32, [&](size_t offset, size_t count) {
    // The second read finds the property shortened.
    if (++reads > 1) return std::vector<uint32_t>();
    return std::vector<uint32_t>(words.begin() + static_cast<ptrdiff_t>(offset),
                                 words.begin() + static_cast<ptrdiff_t>(offset + count));
  });
  ASSERT_TRUE(scan.found);
  EXPECT_EQ(scan.choice.width, 2u);
  EXPECT_EQ(scan.pixels, std::vector<uint32_t>(4, 5));
}

}  // namespace
}  // namespace VANTRELL_SCREEN_CAPTURE
