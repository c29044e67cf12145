// The host's command line: its commands and options, and the usage errors the
// parser cannot see. Everything here runs on the main thread before the
// plug-in is loaded.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace VANTRELL_HOST {

// Options every command takes, before or after its name.
struct GlobalOptions {
  std::string plugin;  // default: the plug-in beside the host
  std::string logDir;  // empty: inside --out, or the default log folder
  int logLevel = 3;
  bool verbose = false;
  bool quiet = false;
  std::string capture;  // empty: VT_SCREEN_CAPTURE as the environment has it
  std::string sound;    // empty: VT_SOUND_SOURCE as the environment has it
};

// share and capture-card.
struct ShareOptions {
  std::string kind;  // desktop, window or card
  std::optional<int> number;
  std::optional<std::string> id;
  double seconds = 5;
  bool audio = false;
  std::string audioOut;
  int fps = 15;
  int frameType = 0;
  std::optional<bool> cursor;
  std::optional<int64_t> maxPixels;
  std::optional<double> pauseAfter;
  int width = 0, height = 0;  // --size; 0: the first frame's
  std::string out = "vantrell-share";
  std::string format;  // --format; empty: Container() picks
  std::optional<std::string> codec;
  std::optional<int> crf;
  bool json = false;  // the summary as one JSON object
  bool Streaming() const { return out == "-"; }
  // mkv, mp4, webm or y4m: --format, else raw y4m onto standard output or
  // where this build has no encoders (Windows), else mkv.
  std::string Container() const;
  bool Encoded() const { return Container() != "y4m"; }
  // --codec, else h264 (vp9 for webm); --crf, else 23 for h264, 31 for vp8/vp9.
  std::string Codec() const;
  int Crf() const;
};

struct ListOptions {
  std::string thumbnails;
  bool json = false;
};

// Registered on the top command; subcommands fall through to them, so they
// may stand anywhere on the line.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options);
CLI::App* AddListCommand(CLI::App& app, ListOptions& options);
CLI::App* AddShareCommand(CLI::App& app, ShareOptions& options);
CLI::App* AddCaptureCardCommand(CLI::App& app, ShareOptions& options);

// Usage errors the parser cannot see; throws Failure with kExitUsage.
void CheckRecording(const ShareOptions& options);

// "WxH" with even sides from 2 to 16384; false leaves width and height.
bool ParseFrameSize(const std::string& text, int& width, int& height);
// A window or desktop id as list and the X tools print it: decimal, or hex
// after "0x"; false on anything else or past int64_t.
bool ParseSourceId(const std::string& text, int64_t& id);

// The first word that is not an option or an option's value: the command's name.
std::string CommandWord(const CLI::App& app, int argc, char** argv);

}  // namespace VANTRELL_HOST
