// The closed log library, vantrell-log-dll: two plain cdecl functions.
// The plug-in links it dynamically; libvantrell-log-dll.so / vantrell-log-dll.dll
// built from platform/log/stand_in is our stand-in for it.
//
// What the arguments mean (the stand-in's reading; the plug-in only passes them on):
//   level          lowest level stored in the log file (1 verbose .. 5 error);
//                  lower lines are dropped from the file.
//   initText       folder for the log files, created if missing; empty keeps
//                  the lines on standard error.
//   loggerText     file name stem: lines go to <initText>/<loggerText>.log. Only a
//                  plain name is accepted; one with a path separator or "..",
//                  or an empty one, becomes "vantrell".
//   moduleTag      tag of the creating module, written in the creation line.
//   echoToStderr   0: lines go only to the file; otherwise also to standard error.
//   keptFiles      rotated files kept beside the current one (the plug-in passes 7);
//                  a file rotates at 5 MiB.
//   flushEachLine  1: every line is flushed to the file as it is written;
//                  0: flushed at level 4 and above.
// Before CreateVantrellLogger every line goes to standard error. Both functions
// may be called from any thread at any time, also while the other runs.
#pragma once

#include <stdint.h>

#include "platform/calling_convention.h"

#if defined(VANTRELL_LOG_BUILDING)
#define VANTRELL_LOG_API VANTRELL_EXPORT
#else
#define VANTRELL_LOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Creates (or replaces) the logger. Returns 0 when the file is open, -1 when
// the lines stay on standard error. [any thread]
VANTRELL_LOG_API int32_t VANTRELL_CALL CreateVantrellLogger(int level, const char* initText,
                                                            const char* loggerText,
                                                            const char* moduleTag,
                                                            int32_t echoToStderr, int32_t keptFiles,
                                                            int32_t flushEachLine);

// Writes one line with time, thread, level and tag. The texts are read during
// the call only; a null text is written as empty. Returns 0. [any thread]
VANTRELL_LOG_API int32_t VANTRELL_CALL VantrellLogWrite(const char* moduleTag, int level,
                                                        const char* message);

#ifdef __cplusplus
}
#endif
