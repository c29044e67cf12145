// vantrell-host: the reference host. Loads the screen-share plug-in as a
// meeting client's host does, lends it an event loop, a notify function, the
// stand-in peer plug-ins and the share callbacks, and records what it delivers.
// The command line is in command_line.*, driving the plug-in in plugin_host.*
// and commands.*, the recording in recording.* and media_files.*.
//
// Exit codes (host_failure.h): 0 done, 1 a runtime failure (nothing to share,
// no frame, a failed write), 2 a usage error, 3 the share ended before
// --seconds because its source went away, 130 interrupted (the recording is
// still finalised).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/capture_choice.h"
#include "host/command_line.h"
#include "host/commands.h"
#include "host/host_failure.h"
#include "host/interrupts.h"
#include "host/media_files.h"
#include "host/output_folders.h"
#include "host/plugin_host.h"
#include "host/recording.h"
#include "host/safe_text.h"
#if defined(VANTRELL_HOST_ENCODES)
#include "host/encoded_file.h"
#endif

namespace VANTRELL_HOST {
namespace {

namespace fs = std::filesystem;

// Thrown when an interrupt came before the run's work began.
struct Interruption {};

// The plug-in's logger writes LOGDIR/vantrell-host.log.
constexpr const char* kLogStem = "vantrell-host";

// What of --out and its logs folder did not exist before this run.
class CreatedFolders {
 public:
  explicit CreatedFolders(const std::string& out) : m_out(fs::u8path(out)) {
    std::error_code error;
    m_outIsNew = !fs::exists(fs::symlink_status(m_out, error));
    m_logsAreNew = !fs::exists(fs::symlink_status(m_out / "logs", error));
  }
  // After the plug-in unloaded, so its log is closed. [main thread]
  void Remove() const {
    std::error_code error;
    if (m_outIsNew) {
      fs::remove_all(m_out, error);
    } else if (m_logsAreNew) {
      fs::remove_all(m_out / "logs", error);
    }
  }

 private:
  fs::path m_out;
  bool m_outIsNew = false;
  bool m_logsAreNew = false;
};

int Main(int argc, char** argv) {
  CLI::App app{"vantrell-host: the reference host of the screen-share plug-in"};
  app.option_defaults()->always_capture_default();
  app.set_version_flag("--version", "vantrell-host " VANTRELL_VERSION);
  app.require_subcommand(1);
  GlobalOptions global;
  AddGlobalOptions(app, global);

  ListOptions listOptions;
  auto* list = AddListCommand(app, listOptions);

  ShareOptions shareOptions;
  auto* share = AddShareCommand(app, shareOptions);
  ShareOptions cardOptions;
  auto* card = AddCaptureCardCommand(app, cardOptions);
  auto* lifecycle = app.add_subcommand("lifecycle", "only start and stop the plug-in");
  for (auto* command : app.get_subcommands({})) command->fallthrough();

  const std::string word = CommandWord(app, argc, argv);
  const auto commands = app.get_subcommands({});
  if (!word.empty() && std::none_of(commands.begin(), commands.end(), [&](const CLI::App* command) {
        return command->get_name() == word;
      })) {
    std::fprintf(stderr,
                 "vantrell-host: unknown command '%s'; the commands are list, share, capture-card, "
                 "lifecycle\n",
                 SafeText(word).c_str());
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  InstallInterruptHandlers();
  // Test seam: files end at this many bytes, as on a full disk.
  if (const char* limit = std::getenv("VANTRELL_HOST_FILE_LIMIT")) {
    SetFileByteLimit(std::strtoull(limit, nullptr, 10));
  }
  // Test seam: a short share then has more black-check and level lines than
  // the summary shows.
  if (const char* kept = std::getenv("VANTRELL_HOST_SUMMARY_LINES")) {
    SetSummaryLines(std::strtoul(kept, nullptr, 10));
  }
#if defined(VANTRELL_HOST_ENCODES)
  // Test seam: a slow encoder.
  if (const char* delay = std::getenv("VANTRELL_HOST_ENCODER_DELAY_MS")) {
    SetEncoderDelay(std::atoi(delay));
  }
#endif
  const ShareOptions* recording = *share ? &shareOptions : *card ? &cardOptions : nullptr;
  // A run that fails before it records leaves no folder behind that it made.
  std::optional<CreatedFolders> created;
  try {
    if (recording != nullptr) {
      CheckRecording(*recording);
      if (recording->Streaming() && IsTerminal(stdout)) {
        throw Failure{
            "--out - writes the video to standard output, which is a terminal; pipe it "
            "(--out - | ffplay -) or redirect it (--out - > video.y4m)",
            kExitUsage};
      }
      if (!recording->Streaming()) created.emplace(recording->out);
    }
    CheckCaptureChoice(global.capture);
    // The output folder first: the log folder inside it is made and checked next.
    if (recording != nullptr && !recording->Streaming()) PrepareOutputFolder(recording->out, false);
    const std::string logDir = global.logDir.empty() ? DefaultLogDir(recording) : global.logDir;
    CheckLogFile(logDir, kLogStem);
    if (global.verbose) std::fprintf(stderr, "log folder: %s\n", SafeText(logDir).c_str());
    ApplyCaptureChoice(global.capture);
    ApplySoundChoice(global.sound);
    SetVerboseLog(global.verbose);
    PluginHost host(global.plugin, logDir, global.logLevel, Notify, OnLogEvent);
    // Interrupted while the plug-in started: whatever it could not do then
    // was cut short, not failed.
    if (Interrupted()) throw Interruption{};
    // On standard error: standard output may carry the video or the JSON lists.
    // A backend that cannot serve is an error, shown even with -q.
    const std::string backend = ServedCaptureBackend();
    const std::string reason = CaptureBackendReason();
    if (!global.quiet || backend == "none") {
      std::fprintf(stderr, "capture backend: %s%s\n", SafeText(backend).c_str(),
                   reason.empty() ? "" : SafeText(" (" + reason + ")").c_str());
    }
    // A display that did not answer is a failure of this run, not an empty
    // desktop: the lists and the share would show nothing of it.
    if (backend == "none" && reason.find("does not answer") != std::string::npos &&
        (*list || *share)) {
      throw Failure{reason, kExitFailure};
    }
    if (*list) return List(host, listOptions, backend);
    if (*share) return Share(host, shareOptions, global.quiet);
    if (*card) return CaptureCard(host, cardOptions, global.quiet);
    if (*lifecycle && !global.quiet) std::printf("the plug-in started and stops again\n");
    return kExitOk;
  } catch (const Interruption&) {
    std::fprintf(stderr, "vantrell-host: interrupted\n");
    if (created && !RecordingBegan()) created->Remove();
    return kExitInterrupted;
  } catch (const Failure& failure) {
    if (Interrupted() && !RecordingBegan()) {
      // What an interrupt cut short during start-up is not its failure.
      std::fprintf(stderr, "vantrell-host: interrupted\n");
      if (created) created->Remove();
      return kExitInterrupted;
    }
    std::fprintf(stderr, "vantrell-host: %s\n", SafeText(failure.message).c_str());
    if (created && !RecordingBegan()) created->Remove();
    return failure.code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrell-host: %s\n", SafeText(error.what()).c_str());
    if (created && !RecordingBegan()) created->Remove();
    return kExitFailure;
  }
}

}  // namespace
}  // namespace VANTRELL_HOST

int main(int argc, char** argv) { return VANTRELL_HOST::Main(argc, argv); }
