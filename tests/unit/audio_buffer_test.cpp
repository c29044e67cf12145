// The capture card's sound ring: its edges, and one writer and one reader on
// two threads (run under ThreadSanitizer by the TSan build).
#include "capturecard/audio_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace VANTRELL_TEST {
namespace {

using VANTRELL_SCREENSHARE::AudioBuffer;

// Element size for most tests here; the two-thread test uses its own kSize of 64.
constexpr int32_t kElement = 1920;

// An element whose every byte tells its sequence number.
std::vector<char> Element(int32_t sequence, int32_t size = kElement) {
  std::vector<char> element(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < element.size(); ++i) {
    // Byte i is (sequence*7 + i) & 0xFF, so neighbouring sequences differ in every byte: sequence
    // 1 gives bytes 7, 8, 9, and sequence 2 gives 14, 15, 16.
    element[i] = static_cast<char>((sequence * 7 + static_cast<int32_t>(i)) & 0xFF);
  }
  return element;
}

TEST(AudioBufferTest, WithoutRingEverythingReportsZero) {
  // Zero and negative sizes are both refused by Init, so every later call returns 0 and the
  // destination keeps its 'x' fill.
  for (const int32_t size : {0, -5}) {
    AudioBuffer buffer;
    EXPECT_FALSE(buffer.Init(size)) << size;
    std::vector<char> element = Element(1);
    std::vector<char> destination(kElement, 'x');
    EXPECT_EQ(buffer.WriteElement(element.data()), 0);
    EXPECT_EQ(buffer.ReadElement(destination.data()), 0);
    EXPECT_EQ(buffer.ElementSize(), 0);
    EXPECT_EQ(buffer.ReadAvailable(), 0);
    EXPECT_EQ(destination, std::vector<char>(kElement, 'x'));
  }
}

TEST(AudioBufferTest, InitPreparesAnEmptyRingOnce) {
  AudioBuffer buffer;
  ASSERT_TRUE(buffer.Init(kElement));
  EXPECT_EQ(buffer.ElementSize(), kElement);
  EXPECT_EQ(buffer.ReadAvailable(), 0);
  EXPECT_EQ(buffer.WriteIndexForTesting(), 0);
  EXPECT_EQ(buffer.ReadIndexForTesting(), 0);
  // A second Init is refused and keeps the ring and what it holds.
  ASSERT_EQ(buffer.WriteElement(Element(3).data()), 1);
  // A second Init with another size is refused, so the element size stays 1920 and the element
  // written earlier can still be read.
  EXPECT_FALSE(buffer.Init(16));
  EXPECT_EQ(buffer.ElementSize(), kElement);
  std::vector<char> out(kElement);
  ASSERT_EQ(buffer.ReadElement(out.data()), 1);
  EXPECT_EQ(out, Element(3));
}

TEST(AudioBufferTest, OneHundredTwentyEightFillItAndTheNextIsRefused) {
  AudioBuffer buffer;
  ASSERT_TRUE(buffer.Init(kElement));
  for (int32_t i = 0; i < AudioBuffer::kSlotCount; ++i) {
    ASSERT_EQ(buffer.WriteElement(Element(i).data()), 1) << i;
  }
  // No slot is kept empty: a full ring holds all 128 elements.
  EXPECT_EQ(buffer.ReadAvailable(), 128);
  EXPECT_EQ(buffer.WriteElement(Element(999).data()), 0);
  EXPECT_EQ(buffer.ReadAvailable(), 128);
  // Nothing was overwritten: all 128 come back in order.
  std::vector<char> out(kElement);
  for (int32_t i = 0; i < AudioBuffer::kSlotCount; ++i) {
    ASSERT_EQ(buffer.ReadElement(out.data()), 1);
    ASSERT_EQ(out, Element(i)) << i;
  }
  EXPECT_EQ(buffer.ReadAvailable(), 0);
}

TEST(AudioBufferTest, EmptyReadLeavesTheDestinationAlone) {
  AudioBuffer buffer;
  ASSERT_TRUE(buffer.Init(8));
  std::array<char, 8> destination;
  destination.fill('q');
  EXPECT_EQ(buffer.ReadElement(destination.data()), 0);
  EXPECT_EQ(std::string(destination.data(), 8), "qqqqqqqq");
  // Also once it has been emptied again.
  ASSERT_EQ(buffer.WriteElement("abcdefgh"), 1);
  ASSERT_EQ(buffer.ReadElement(destination.data()), 1);
  destination.fill('q');
  EXPECT_EQ(buffer.ReadElement(destination.data()), 0);
  EXPECT_EQ(std::string(destination.data(), 8), "qqqqqqqq");
}

TEST(AudioBufferTest, IndicesRunModulo256AndOrderSurvivesTheWrap) {
  AudioBuffer buffer;
  ASSERT_TRUE(buffer.Init(kElement));
  std::vector<char> out(kElement);
  // Each pass writes and then reads one element, so both indices advance 300 times; 300 modulo 256
  // is 44.
  for (int32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(buffer.WriteElement(Element(i).data()), 1);
    ASSERT_EQ(buffer.ReadElement(out.data()), 1);
    ASSERT_EQ(out, Element(i)) << i;
  }
  EXPECT_EQ(buffer.WriteIndexForTesting(), 44);
  EXPECT_EQ(buffer.ReadIndexForTesting(), 44);
  EXPECT_EQ(buffer.ReadAvailable(), 0);
  // Full and empty still differ with the indices past the wrap.
  for (int32_t i = 0; i < AudioBuffer::kSlotCount; ++i) {
    ASSERT_EQ(buffer.WriteElement(Element(1000 + i).data()), 1);
  }
  // Write index 172 minus read index 44 gives 128, which reads as full; taken modulo 128, both
  // indices would be 44 and full would look like empty.
  EXPECT_EQ(buffer.ReadAvailable(), 128);
  EXPECT_EQ(buffer.WriteElement(Element(0).data()), 0);
  EXPECT_EQ(buffer.WriteIndexForTesting(), (44 + 128) & 255);
  for (int32_t i = 0; i < AudioBuffer::kSlotCount; ++i) {
    ASSERT_EQ(buffer.ReadElement(out.data()), 1);
    ASSERT_EQ(out, Element(1000 + i)) << i;
  }
}

// The writer publishes each element only after copying it, and the reader sees
// every element whole and in order.
TEST(AudioBufferTest, OneWriterAndOneReaderKeepEveryElementInOrder) {
  constexpr int32_t kCount = 200000;
  constexpr int32_t kSize = 64;
  AudioBuffer buffer;
  ASSERT_TRUE(buffer.Init(kSize));
  std::thread writer([&] {
    for (int32_t i = 0; i < kCount;) {
      std::array<char, kSize> element;
      std::memset(element.data(), i & 0xFF, kSize);
      // Every byte first holds the low byte of i, then the first four bytes are overwritten with
      // i, so the reader can check both the order and the rest of the element.
      std::memcpy(element.data(), &i, sizeof(i));
      // A full ring returns 0; the writer yields and retries the same i, so no sequence number is
      // skipped.
      if (buffer.WriteElement(element.data()) == 1) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  int32_t expected = 0;
  int32_t damaged = 0;
  std::array<char, kSize> out;
  while (expected < kCount) {
    // With a single reader, a nonzero count means the next ReadElement has an element, so the
    // reader yields instead of asserting on an empty read.
    if (buffer.ReadAvailable() == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(buffer.ReadElement(out.data()), 1);
    int32_t sequence = -1;
    std::memcpy(&sequence, out.data(), sizeof(sequence));
    ASSERT_EQ(sequence, expected);
    // Every byte after the 4-byte sequence must equal expected & 0xFF; a partly copied element
    // would show other values.
    for (int32_t i = static_cast<int32_t>(sizeof(int32_t)); i < kSize; ++i) {
      if (static_cast<unsigned char>(out[static_cast<std::size_t>(i)]) != (expected & 0xFF)) {
        ++damaged;
      }
    }
    ++expected;
  }
  writer.join();
  // Mismatches are counted rather than asserted byte by byte, so a run reports them all in a
  // single failure.
  EXPECT_EQ(damaged, 0);
  // The writer writes exactly kCount elements and the reader has taken all of them, so the ring
  // must end empty.
  EXPECT_EQ(buffer.ReadAvailable(), 0);
}

}  // namespace
}  // namespace VANTRELL_TEST
