// The reference host's command line and the text it prints: what a user types
// is read as the X tools print it, and what other programs named reaches the
// terminal as text, never as a command or an extra line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/host_failure.h"
#include "host/safe_text.h"

namespace {

using VANTRELL_HOST::SafeText;

TEST(SafeTextTest, ControlCharactersAreWrittenOut) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain, accented and CJK text stay", "Notes — café 日本語", "Notes — café 日本語"},
      {"a character outside the basic plane stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a newline cannot forge a line", "title\n  1: id 5, \"fake\"",
       "title\\u{000A}  1: id 5, \"fake\""},
      {"escape sequences that retitle or clear", "\x1b]0;owned\x07\x1b[2J",
       "\\u{001B}]0;owned\\u{0007}\\u{001B}[2J"},
      {"NUL, carriage return and DEL", std::string("a\0b\rc\x7f", 6),
       "a\\u{0000}b\\u{000D}c\\u{007F}"},
      {"C1 controls as UTF-8 (CSI, NEL)",
       "x\xC2\x9B"
       "2Jy\xC2\x85",
       "x\\u{009B}2Jy\\u{0085}"},
      {"bidirectional override and isolate", "abc\xE2\x80\xAEtxt.exe\xE2\x81\xA6",
       "abc\\u{202E}txt.exe\\u{2066}"},
      {"just outside the escaped ranges", "\xC2\xA0\xE2\x80\xA9\xE2\x81\xAA",
       "\xC2\xA0\xE2\x80\xA9\xE2\x81\xAA"},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b\xC0\xAF"
       "c\xED\xA0\x80",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a sequence cut at the end", "end\xE6\x97", "end\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a raw C1 byte is not UTF-8",
       "\x9b"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},
      {"backslashes stay", "C:\\Users\\u{0041}", "C:\\Users\\u{0041}"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printed = SafeText(c.text);
    EXPECT_EQ(printed, c.printed);
    // This holds whatever the input: no printed byte is below 0x20 or equal to 0x7F, so no C0
    // control or DEL reaches the terminal.
    for (unsigned char byte : printed) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << int{byte};
  }
}

// Plain decimal, or hex with a 0x or 0X prefix, up to INT64_MAX is accepted. 0x8000000000000000 is
// INT64_MAX+1 and is refused. Signs, spaces, exponents, a bare prefix and the empty string are
// refused too.
TEST(SourceIdTest, DecimalOrHexAsTheToolsPrintThem) {
  struct Case {
    const char* text;
    bool valid;
    int64_t id;
  };
  const Case cases[] = {
      {"102", true, 102},
      {"0x20000c", true, 0x20000c},
      {"0X20000C", true, 0x20000c},
      {"0", true, 0},
      {"0x7fffffffffffffff", true, INT64_MAX},
      {"0x8000000000000000", false, 0},
      {"99999999999999999999", false, 0},
      {"0x", false, 0},
      {"x10", false, 0},
      {"0x1g", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1e3", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // id is checked only on success. What a refused parse leaves in it is not part of the
    // contract.
    int64_t id = -1;
    EXPECT_EQ(VANTRELL_HOST::ParseSourceId(c.text, id), c.valid);
    if (c.valid) {
      EXPECT_EQ(id, c.id);
    }
  }
}

// The size must be WIDTHxHEIGHT with a lowercase x and each side even, from 2 to 16384. 16386 is
// the first even value past the limit. "0x10x2" shows that a leading 0x is not read as a hex
// prefix here.
TEST(FrameSizeTest, EvenSidesFromTwoTo16384) {
  struct Case {
    const char* text;
    bool valid;
    int width, height;
  };
  const Case cases[] = {
      {"1280x720", true, 1280, 720},  {"2x2", true, 2, 2},     {"16384x16384", true, 16384, 16384},
      {"16386x2", false, 0, 0},       {"0x0", false, 0, 0},    {"1279x720", false, 0, 0},
      {"1280x721", false, 0, 0},      {"1280", false, 0, 0},   {"1280X720", false, 0, 0},
      {"-2x2", false, 0, 0},          {"0x10x2", false, 0, 0}, {"1280x720x", false, 0, 0},
      {"99999999999x2", false, 0, 0}, {"x720", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 7 is not a valid side. Expecting it back after a refusal proves a failed parse writes
    // neither output.
    int width = 7, height = 7;
    EXPECT_EQ(VANTRELL_HOST::ParseFrameSize(c.text, width, height), c.valid);
    EXPECT_EQ(width, c.valid ? c.width : 7);
    EXPECT_EQ(height, c.valid ? c.height : 7);
  }
}

// Parses a share command line as the host does; "" when it is accepted.
std::string ParseShare(std::vector<std::string> words, VANTRELL_HOST::ShareOptions& options) {
  // The parser is built as the host builds it, with the global options plus the share subcommand.
  // "share" is put in front of the words and the program name is put in argv[0].
  CLI::App app;
  VANTRELL_HOST::GlobalOptions global;
  VANTRELL_HOST::AddGlobalOptions(app, global);
  VANTRELL_HOST::AddShareCommand(app, options);
  words.insert(words.begin(), "share");
  std::vector<const char*> argv{"vantrell-host"};
  for (const auto& word : words) argv.push_back(word.c_str());
  try {
    // argv points into the local copy of words, which outlives parse. The const_cast is needed
    // because parse takes char**.
    app.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    // CheckRecording runs only after a successful parse. Its Failure message comes back the same
    // way a parse error's text does.
    VANTRELL_HOST::CheckRecording(options);
  } catch (const CLI::ParseError& error) {
    return error.what();
  } catch (const VANTRELL_HOST::Failure& failure) {
    return failure.message;
  }
  return {};
}

// Amounts (--seconds, --fps, --max-pixels and the desktop number) must be decimal, and only --id
// accepts hex. --seconds accepts 1.5e1 but refuses inf and 0x10.
TEST(ShareCommandLineTest, AmountsAreDecimalAndIdsMayBeHex) {
  struct Case {
    std::vector<std::string> words;
    const char* refusal;  // a part of the message, "" when accepted
  };
  const Case cases[] = {
      {{"window", "--id", "0x20000c"}, ""},
      {{"window", "--id", "2097164"}, ""},
      {{"window", "--id", "0xnope"}, "decimal or 0x hex"},
      {{"desktop", "0", "--seconds", "0x10"}, "in decimal"},
      {{"desktop", "0", "--seconds", "inf"}, "in decimal"},
      {{"desktop", "0", "--seconds", "1.5e1"}, ""},
      {{"desktop", "0", "--fps", "0x10"}, "decimal"},
      {{"desktop", "0x1"}, "decimal"},
      {{"desktop", "0", "--max-pixels", "0x100"}, "decimal"},
      {{"desktop", "0", "--size", "640x480"}, ""},
      {{"desktop", "0", "--size", "641x480"}, "even sides"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    VANTRELL_HOST::ShareOptions options;
    const std::string refusal = ParseShare(c.words, options);
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      // The check matches a substring, so the rest of the message may change without breaking the
      // test.
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
  VANTRELL_HOST::ShareOptions sized;
  ASSERT_EQ(ParseShare({"desktop", "0", "--size", "640x480", "--seconds", "16"}, sized), "");
  EXPECT_EQ(sized.width, 640);
  EXPECT_EQ(sized.height, 480);
  EXPECT_EQ(sized.seconds, 16);
}

}  // namespace
