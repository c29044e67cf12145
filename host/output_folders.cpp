/*
 * Prepares the folders the host writes into and refuses symbolic links or folders that others
 * could redirect. PrepareOutputFolder makes --out, proves it is writable with a probe file and,
 * when asked, clears the fixed set of share files. DefaultLogDir picks the log folder: either logs
 * under a prepared --out, or a per-user state folder from UserLogFolder. On POSIX it makes that
 * folder with mode 0700 and checks its owner and write bits. CheckLogFile then opens the log file
 * itself without following a link, and every refusal is thrown as Failure with the system's
 * reason.
 */
#include "host/output_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/host_failure.h"
#include "host/media_files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace VANTRELL_HOST {
namespace {

namespace fs = std::filesystem;

// The files a share writes into --out; only these are cleared when it is reused.
const char* const kOwnFiles[] = {"video.y4m",     "audio.wav",     "last.png",      "timeline.txt",
                                 "recording.mkv", "recording.mp4", "recording.webm"};
// Compared with the tail of the probe's error text, and reused in the message for a linked share
// file, so both refusals read the same.
const char* const kLinkReason = "it is a symbolic link";

#if !defined(_WIN32)
// Makes every missing folder of path with mode 0700 (as the umask allows).
std::error_code MakePrivateFolders(const fs::path& path) {
  // Builds the path one part at a time, so /a/b tries mkdir on /, /a and /a/b; a part that already
  // exists gives EEXIST and is passed over, and any other errno ends the walk and is returned.
  fs::path built;
  for (const fs::path& part : path) {
    built /= part;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::error_code(errno, std::generic_category());
  }
  return {};
}

// Empty when folder is a real folder (no link) of this user that no one else
// can write; else why not.
std::string PrivateFolderProblem(const fs::path& folder) {
  struct stat info {};
  // lstat reports a link as itself, not as the folder it points to; a folder that cannot be
  // examined yields the system's error text.
  if (lstat(folder.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != geteuid()) return "it belongs to another user";
  // Only group and other write bits are refused; others may still read or search the folder.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others can write to it";
  return {};
}
#endif

}  // namespace

fs::path PrepareOutputFolder(const std::string& out, bool clearOwnFiles) {
  const fs::path folder = fs::u8path(out);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw Failure{"cannot write to the output folder " + out + ": " +
                  std::generic_category().message(error.value())};
  }
  const fs::path probePath = folder / ".vantrell-host-write-test";
  {
    CheckedFile probe;
    if (!probe.Open(probePath.string())) {
      // The reason is the text after the last ": " of the probe's error. A link reason is thrown
      // with the probe's own full message, and any other reason is reworded as a failure to write
      // the output folder.
      const std::string reason = probe.Error().substr(probe.Error().rfind(": ") + 2);
      if (reason == kLinkReason) throw Failure{probe.Error()};
      throw Failure{"cannot write to the output folder " + out + ": " + reason};
    }
  }
  fs::remove(probePath, error);
  if (clearOwnFiles) {
    // A link where a share writes is refused before anything is removed or
    // written; removing it would hide that someone planted it.
    for (const char* name : kOwnFiles) {
      // symlink_status does not follow the link, and a missing file reports not_found, which is
      // not a link, so absent share files pass.
      if (fs::is_symlink(fs::symlink_status(folder / name, error)))
        throw Failure{"cannot write " + (folder / name).string() + ": " + kLinkReason};
    }
    // Failures to remove, including files that are not there, are kept in error and ignored.
    for (const char* name : kOwnFiles) fs::remove(folder / name, error);
  }
  return folder;
}

fs::path UserLogFolder() {
#if defined(_WIN32)
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  return fs::u8path(local) / "vantrell-host" / "logs";
#else
  // A relative XDG_STATE_HOME is invalid and ignored (XDG base directories).
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute XDG_STATE_HOME is used: /s gives /s/vantrell-host/logs.
  if (state != nullptr && state[0] == '/') return fs::path(state) / "vantrell-host" / "logs";
  const char* home = std::getenv("HOME");
  // A missing or relative HOME falls back to the effective user's password entry, whose directory
  // must also be absolute, else the result is empty.
  if (home == nullptr || home[0] != '/') {
    const passwd* user = getpwuid(geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return fs::path(home) / ".local" / "state" / "vantrell-host" / "logs";
#endif
}

std::string DefaultLogDir(const ShareOptions* recording) {
  if (recording != nullptr && !recording->Streaming()) {
    // mkdir makes only this last level, so --out must already exist (as PrepareOutputFolder
    // ensures); an existing logs folder passes and is checked next.
    const fs::path logs = fs::u8path(recording->out) / "logs";
#if !defined(_WIN32)
    // Checked as the default folder is: a link or a folder others can write
    // would let them choose where the plug-in's log and its rotations go.
    if (mkdir(logs.c_str(), 0700) != 0 && errno != EEXIST) {
      const int reason = errno;
      throw Failure{"cannot make the log folder " + logs.string() + ": " + std::strerror(reason)};
    }
    const std::string problem = PrivateFolderProblem(logs);
    if (!problem.empty()) {
      throw Failure{"refusing the log folder " + logs.string() + ": " + problem +
                    "; make it yours with mode 0700, or give another folder with --log-dir"};
    }
#endif
    return logs.string();
  }
  const fs::path folder = UserLogFolder();
  if (folder.empty()) {
    throw Failure{
        "no home folder for the log (HOME is not set); give the log a folder with "
        "--log-dir"};
  }
#if defined(_WIN32)
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw Failure{"cannot make the log folder " + folder.string() + ": " +
                  std::generic_category().message(error.value())};
  }
#else
  if (const std::error_code error = MakePrivateFolders(folder)) {
    throw Failure{"cannot make the log folder " + folder.string() + ": " + error.message()};
  }
  // For ~/.local/state/vantrell-host/logs only vantrell-host and logs are inspected; the levels
  // above are made with 0700 when missing but not checked.
  for (const fs::path& checked : {folder.parent_path(), folder}) {
    const std::string problem = PrivateFolderProblem(checked);
    if (!problem.empty()) {
      throw Failure{"refusing the log folder " + checked.string() + ": " + problem +
                    "; make it yours with mode 0700, or give another folder with --log-dir"};
    }
  }
#endif
  return folder.string();
}

void CheckLogFile(const std::string& logDir, const std::string& stem) {
  // An empty logDir means there is nothing to check: nothing is created or opened.
  if (logDir.empty()) return;
  const fs::path folder = fs::u8path(logDir);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw Failure{"cannot make the log folder " + logDir + ": " +
                  std::generic_category().message(error.value())};
  }
  const fs::path file = folder / (stem + ".log");
#if defined(_WIN32)
  const int fd =
      _wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0) _close(fd);
#else
  // The file is opened only to prove it can be created and appended to, then closed. O_NOFOLLOW
  // makes a link in its place fail with ELOOP, which the message below names, and a newly created
  // file gets at most 0600.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
#endif
  if (fd < 0) {
    const int reason = errno;
    throw Failure{"cannot open the log file " + file.string() + ": " +
                  (reason == ELOOP ? std::string("it is a symbolic link")
                                   : std::string(std::strerror(reason)))};
  }
}

}  // namespace VANTRELL_HOST
