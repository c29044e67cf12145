/*
 * Builds the CLI11 command tree for the global options and the list, share and capture-card
 * commands, binding each option straight into a GlobalOptions, ShareOptions or ListOptions that
 * the caller owns and must keep alive while the parser runs. Validators reject numbers not written
 * in decimal before the range checks. After parsing, CheckRecording enforces rules that span
 * several options, ending with the container, codec and quality checks of CheckFormat.
 * ShareOptions derives the container, codec and quality left unset. CommandWord finds the
 * command's name before parsing by skipping options and their values.
 */
#include "host/command_line.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "host/dynamic_library.h"
#include "host/host_failure.h"

namespace VANTRELL_HOST {
namespace {

// A day in seconds: the upper bound of --seconds and --pause-after.
constexpr double kLongestShare = 86400;

// Amounts are written in decimal: "0x10" or "inf" is no number of seconds.
bool IsDecimal(const std::string& text, bool fraction) {
  // One leading sign is allowed, '+' or '-'; callers wanting only positive values check the sign
  // or the range themselves.
  std::size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
  // With fraction, a point and more digits may follow; digits counts both sides, so ".5" and "5."
  // pass while "." alone does not.
  if (fraction && i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++digits;
  }
  if (digits == 0) return false;
  // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail while
  // "1e3" passes.
  if (fraction && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == exponent) return false;
  }
  // Anything left over, such as "inf" or a trailing space, fails.
  return i == text.size();
}

// A whole number in decimal, checked before the option's own range.
const CLI::Validator kDecimalInteger(
    [](std::string& text) -> std::string {
      // In CLI11 an empty string means the text passes.
      return IsDecimal(text, false) ? std::string()
                                    : fmt::format("expected a decimal number, not '{}'", text);
    },
    "");

// A number of seconds: decimal, finite, above 0, at most a day.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      if (!IsDecimal(text, true)) {
        return fmt::format("expected seconds above 0 and at most {} in decimal, not '{}'",
                           kLongestShare, text);
      }
      char* end = nullptr;
      // The end and finiteness tests catch what the digit walk lets through, e.g. "1e999" parses
      // to infinity; value <= 0 catches "0" and "-1".
      const double value = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0 ||
          value > kLongestShare) {
        return fmt::format("expected seconds above 0 and at most {}, not '{}'", kLongestShare,
                           text);
      }
      return {};
    },
    "SECONDS in (0, 86400]");

// The source: its number in list, or --id.
void AddSourceOptions(CLI::App& command, ShareOptions& options, const char* numberHelp,
                      const char* idHelp) {
  // The positional number and --id exclude each other; with neither, CheckRecording reports it.
  auto* number = command.add_option("number", options.number, numberHelp)->check(kDecimalInteger);
  command.add_option("--id", options.id, idHelp)->excludes(number);
}

void AddRecordingOptions(CLI::App& command, ShareOptions& options) {
  command.add_option("--seconds", options.seconds, "how long to share")->check(kSeconds);
  command
      .add_option_function<std::string>(
          "--size",
          [&options](const std::string& text) {
            // Stores the sides only; ParseFrameSize leaves width and height as they were on a bad
            // size.
            ParseFrameSize(text, options.width, options.height);
          },
          "the video's size, even sides 2 to 16384 (default: the first frame's); frames of "
          "another size are scaled into it")
      ->type_name("WxH")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Parses into local sides, so checking alone never changes options.
            int width = 0, height = 0;
            return ParseFrameSize(text, width, height)
                       ? std::string()
                       : fmt::format("expected WxH with even sides from 2 to 16384, not '{}'",
                                     text);
          },
          ""));
  command.add_flag("--audio", options.audio, "record the sound too, into audio.wav");
  command.add_option("--audio-out", options.audioOut,
                     "the sound's file instead of audio.wav (needed with --out -)");
  command.add_flag(
      "--json", options.json,
      "print the summary as JSON, also with -q (the lines for people go to standard error)");
  command.add_option(
      "--out", options.out,
      "output folder (its recording.*, video.y4m, audio.wav, last.png and timeline.txt are "
      "replaced; - streams the video to standard output)");
  // All four containers are accepted on every build; CheckFormat refuses the encoded ones where
  // the build has no encoders.
  command
      .add_option("--format", options.format,
#if defined(_WIN32)
                  "the video's file: y4m (video.y4m, and audio.wav with --audio); this build "
                  "has no encoders for mkv, mp4 or webm"
#else
                  "the video's file: mkv (recording.mkv, H.264 and Opus; the default for a "
                  "folder), mp4 (H.264 and AAC, fragmented), webm (VP9 and Opus) or y4m "
                  "(video.y4m and audio.wav; the default for --out -)"
#endif
                  )
      ->check(CLI::IsMember({"mkv", "mp4", "webm", "y4m"}));
  command
      .add_option("--codec", options.codec,
                  "the video's encoder: h264 (mkv, mp4), vp9 or vp8 (mkv, webm)")
      ->check(CLI::IsMember({"h264", "vp9", "vp8"}));
  // The range admits the larger top, 63; CheckFormat narrows it to 51 for h264 once the codec is
  // known.
  command
      .add_option("--crf", options.crf,
                  "the video's quality, lower is better: 0 to 51 for h264 (default 23), 0 to 63 "
                  "for vp8 and vp9 (default 31)")
      ->check(kDecimalInteger)
      ->check(CLI::Range(0, 63));
}

}  // namespace

std::string ShareOptions::Container() const {
  // A given --format wins; otherwise Windows writes y4m, and elsewhere "-" gets y4m and a folder
  // gets mkv.
  if (!format.empty()) return format;
#if defined(_WIN32)
  return "y4m";
#else
  return Streaming() ? "y4m" : "mkv";
#endif
}

std::string ShareOptions::Codec() const {
  if (codec) return *codec;
  // With no --codec, webm gets vp9 and every other container, y4m included, gets h264.
  return Container() == "webm" ? "vp9" : "h264";
}

int ShareOptions::Crf() const {
  if (crf) return *crf;
  // E.g. --format webm with no --codec and no --crf gives vp9 and 31.
  return Codec() == "h264" ? 23 : 31;
}

bool ParseFrameSize(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  // Only the first 'x' splits, so "640x48x0" leaves "48x0" as the height, which IsDecimal refuses.
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  // IsDecimal has already refused an empty side, so w[0] and h[0] exist; five digits at most keeps
  // stoi within int (99999 at most), and signs are refused outright.
  if (!IsDecimal(w, false) || !IsDecimal(h, false) || w.size() > 5 || h.size() > 5 || w[0] == '-' ||
      h[0] == '-' || w[0] == '+' || h[0] == '+') {
    return false;
  }
  const int parsedWidth = std::stoi(w), parsedHeight = std::stoi(h);
  // E.g. "1920x1080" passes, while "1921x1080" (odd) and "0x0" (below 2) fail.
  const auto good = [](int side) { return side >= 2 && side <= 16384 && side % 2 == 0; };
  if (!good(parsedWidth) || !good(parsedHeight)) return false;
  width = parsedWidth;
  height = parsedHeight;
  return true;
}

bool ParseSourceId(const std::string& text, int64_t& id) {
  // "0x" alone is not taken as hex: its digits stay "0x" and fail on the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Sixteen digits at most keeps a hex id within 64 bits, and limits a decimal id to 16 digits,
  // fewer than the 19 of INT64_MAX.
  if (digits.empty() || digits.size() > 16) return false;
  for (char c : digits) {
    const auto byte = static_cast<unsigned char>(c);
    if (hex ? !std::isxdigit(byte) : !std::isdigit(byte)) return false;
  }
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // Only a hex id can exceed INT64_MAX here, e.g. 0x8000000000000000.
  if (value > static_cast<unsigned long long>(INT64_MAX)) return false;
  id = static_cast<int64_t>(value);
  return true;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
  // Set before the option is added, so a given --plugin replaces it.
  options.plugin = ExecutableDirectory() + PluginFileName();
  app.add_option("--plugin", options.plugin, "the plug-in to load");
  app.add_option(
      "--log-dir", options.logDir,
#if defined(_WIN32)
      "folder of the plug-in's log (default: logs inside --out; for list, lifecycle and --out -, "
      "%LOCALAPPDATA%\\vantrell-host\\logs)"
#else
      "folder of the plug-in's log (default: logs inside --out; for list, lifecycle and --out -, "
      "$XDG_STATE_HOME/vantrell-host/logs, by default ~/.local/state/vantrell-host/logs, made "
      "with mode 0700 and refused when others can write it)"
#endif
  );
  app.add_option("--log-level", options.logLevel,
                 "lowest level the log keeps: 1 verbose .. 5 errors only")
      ->check(kDecimalInteger)
      ->check(CLI::Range(1, 5));
  app.add_flag("-v,--verbose", options.verbose,
               "print the log folder and every line the plug-in logs on standard error");
  app.add_flag("-q,--quiet", options.quiet, "no progress line and no summary; errors only");
  // Unlike --sound, --capture has no member check; CheckCaptureChoice compares it with the names
  // the library reports.
  app.add_option(
      "--capture", options.capture,
      "capture backend of the capture library stand-in: auto, synthetic, and x11, wayland or "
      "portal on Linux or gdi on Windows (default: VT_SCREEN_CAPTURE, else auto)");
  app.add_option("--sound", options.sound,
                 "source of the stand-in audio capturer's sound: what the computer plays "
                 "(system), a tone, or system when a sound server answers (default: "
                 "VT_SOUND_SOURCE, else auto)")
      ->check(CLI::IsMember({"auto", "system", "tone"}));
}

CLI::App* AddListCommand(CLI::App& app, ListOptions& options) {
  auto* list = app.add_subcommand("list", "desktops, windows and capture cards with their numbers");
  list->add_option("--thumbnails", options.thumbnails,
                   "write each thumbnail and icon as a PNG file into this folder");
  list->add_flag("--json", options.json, "print the lists as JSON");
  return list;
}

CLI::App* AddShareCommand(CLI::App& app, ShareOptions& options) {
  auto* share = app.add_subcommand("share", "share a desktop or a window and record what arrives");
  // kind is added before the number, so in "share window 2" the positionals bind "window" to kind
  // and 2 to number.
  share->add_option("kind", options.kind, "desktop or window")
      ->required()
      ->check(CLI::IsMember({"desktop", "window"}));
  AddSourceOptions(*share, options, "the number list shows", "the desktop or window id list shows");
  AddRecordingOptions(*share, options);
  share->add_option("--fps", options.fps, "frames per second, asked of the capture and written")
      ->check(kDecimalInteger)
      ->check(CLI::Range(1, 60));
  share
      ->add_option("--frame-type", options.frameType,
                   "0: I420 from the plug-in, 1: frames as captured")
      ->check(kDecimalInteger)
      ->check(CLI::IsMember({0, 1}));
  // Two flags rather than one negated flag, whose help would show "{false}".
  auto* cursor = share->add_flag_callback(
      "--cursor", [&options] { options.cursor = true; },
      "show the mouse pointer (default: as the capture library has it)");
  // Each flag sets the optional, so cursor stays unset when neither is given and Share then sends
  // no scShowCursor.
  share
      ->add_flag_callback(
          "--no-cursor", [&options] { options.cursor = false; }, "hide the mouse pointer")
      ->excludes(cursor);
  // The range keeps the limit within a 32-bit int, though the field is int64_t.
  share
      ->add_option("--max-pixels", options.maxPixels,
                   "largest frame in pixels, asked of the capture library")
      ->check(kDecimalInteger)
      ->check(CLI::Range(int64_t{1}, int64_t{INT32_MAX}));
  share->add_option("--pause-after", options.pauseAfter, "pause the share after this many seconds")
      ->check(kSeconds);
  return share;
}

CLI::App* AddCaptureCardCommand(CLI::App& app, ShareOptions& options) {
  // Set at registration, before parsing, so options given on the line still replace them; kind
  // "card" makes CheckRecording skip the numeric --id check, as card ids are device names.
  options.kind = "card";
  options.fps = 5;
  options.out = "vantrell-capture-card";
  auto* card =
      app.add_subcommand("capture-card", "share a capture card through the stand-in peers");
  AddSourceOptions(*card, options, "the number list shows", "the device id list shows");
  AddRecordingOptions(*card, options);
  card->add_option("--fps", options.fps, "the card's frames per second")
      ->check(kDecimalInteger)
      ->check(CLI::Range(1, 60));
  return card;
}

namespace {

// --format, --codec and --crf together.
void CheckFormat(const ShareOptions& options) {
  // Container() resolves the default, so the checks below see what will be written.
  const std::string container = options.Container();
#if defined(_WIN32)
  // Debian has no FFmpeg libraries for mingw to build the encoders with.
  if (container != "y4m") {
    throw Failure{"--format " + container +
                      " needs FFmpeg's encoders, which the Windows build lacks; it writes y4m "
                      "only",
                  kExitUsage};
  }
#endif
  // y4m carries no codec or quality, so giving either is an error rather than ignored.
  if (container == "y4m") {
    if (options.codec)
      throw Failure{"--codec needs --format mkv, mp4 or webm, not y4m", kExitUsage};
    if (options.crf) throw Failure{"--crf needs --format mkv, mp4 or webm, not y4m", kExitUsage};
    return;
  }
  if (options.Streaming() && container == "mp4") {
    throw Failure{"--out - writes y4m, mkv or webm; mp4 needs a folder", kExitUsage};
  }
  const std::string codec = options.Codec();
  // holds is used only in the message; mkv takes all three codecs and never reaches the throw.
  const char* holds = container == "mp4" ? "h264" : container == "webm" ? "vp9 or vp8" : "";
  // E.g. --format mp4 --codec vp9 fails here, while --format webm with no --codec passes, since
  // Codec() then picks vp9.
  if ((container == "mp4" && codec != "h264") || (container == "webm" && codec == "h264")) {
    throw Failure{"--format " + container + " holds " + holds + ", not " + codec, kExitUsage};
  }
  // Only a given --crf is checked; the defaults 23 and 31 lie within their codec's range.
  const int top = codec == "h264" ? 51 : 63;
  if (options.crf && *options.crf > top) {
    throw Failure{fmt::format("--crf for {} is 0 to {}, not {}", codec, top, *options.crf),
                  kExitUsage};
  }
}

}  // namespace

// Usage errors the parser cannot see.
void CheckRecording(const ShareOptions& options) {
  if (options.out.empty())
    throw Failure{"--out needs a folder, or - for standard output", kExitUsage};
  // The parser makes number and --id exclusive but requires neither.
  if (!options.number && !options.id) {
    throw Failure{"which one? give the number list shows, or --id", kExitUsage};
  }
  int64_t id = 0;
  // Only desktop and window ids must be numbers; ResolveSource parses the id again when it looks
  // it up.
  if (options.kind != "card" && options.id && !ParseSourceId(*options.id, id)) {
    throw Failure{
        "--id of a " + options.kind + " is a number, decimal or 0x hex, not '" + *options.id + "'",
        kExitUsage};
  }
  // Raw y4m on standard output carries no sound, so --audio there needs --audio-out; an encoded
  // container is let through without it.
  if (options.Streaming() && options.audio && options.audioOut.empty() && !options.Encoded()) {
    throw Failure{"--out - streams the video only; give the sound a file with --audio-out",
                  kExitUsage};
  }
  if (!options.audio && !options.audioOut.empty())
    throw Failure{"--audio-out needs --audio", kExitUsage};
  // E.g. --seconds 5 with --pause-after 5 is refused, as is any pause at or past the end.
  if (options.pauseAfter && *options.pauseAfter >= options.seconds) {
    throw Failure{"--pause-after must be shorter than --seconds", kExitUsage};
  }
  // Runs last, so the plain usage errors above are reported first.
  CheckFormat(options);
}

// The first word that is not an option or an option's value: the command's name.
std::string CommandWord(const CLI::App& app, int argc, char** argv) {
  // Starts at 1 to skip the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // A negative number also begins with '-', so it is handled as an option, not taken as the
    // command.
    if (word.empty() || word[0] != '-') return word;
    // "--option=value" carries its own value, so no following word is skipped.
    if (word.find('=') != std::string::npos) continue;
    try {
      const CLI::Option* option = app.get_option(word);
      // get_option throws for names the app does not know; the catch then passes over just that
      // word.
      if (option->get_expected_min() > 0) ++i;  // its value; a flag has none
    } catch (const CLI::OptionNotFound&) {
    }
  }
  // Empty when no word on the line is a command.
  return {};
}

}  // namespace VANTRELL_HOST
