// The folders the host writes into: --out, --thumbnails and the plug-in's
// log folder. [main thread]
#pragma once

#include <filesystem>
#include <string>

#include "host/command_line.h"

namespace VANTRELL_HOST {

// Makes the output folder and checks that a file can be written there; clears
// only what an earlier share wrote there when clearOwnFiles, refusing a
// symbolic link in the place of any of those files. Throws Failure with the
// system's reason.
std::filesystem::path PrepareOutputFolder(const std::string& out, bool clearOwnFiles);

// The user's own log folder for runs that write no folder of their own (list,
// lifecycle, --out -): $XDG_STATE_HOME/vantrell-host/logs, by default
// ~/.local/state/vantrell-host/logs, made with mode 0700;
// %LOCALAPPDATA%\vantrell-host\logs on Windows. Empty when there is no home
// to put it in.
std::filesystem::path UserLogFolder();

// The plug-in's log folder when --log-dir does not say: logs inside --out for
// a recording into a folder (after PrepareOutputFolder), else UserLogFolder;
// made with mode 0700 and checked: refused (Failure) when it is a symbolic
// link, not the user's own, or others can write it.
std::string DefaultLogDir(const ShareOptions* recording);

// Opens (creating) the log file the plug-in's logger will write, without
// following a symbolic link, so a link planted in its place is refused with
// a clear error (Failure) before the plug-in loads. --log-dir folders are
// made here too.
void CheckLogFile(const std::string& logDir, const std::string& stem);

}  // namespace VANTRELL_HOST
