// Control surface of the log library stand-in, for tests and tools. Not part of
// the closed library: a program that uses it looks the function up at run time
// or links the stand-in.
#pragma once

#include <stdint.h>

#include "platform/log/vantrell_log.h"

#ifdef __cplusplus
extern "C" {
#endif

enum VantrellLogEventKind {
  kVantrellLogLine = 0,           // one VantrellLogWrite call: tag, level, message
  kVantrellLogLoggerCreated = 1,  // one CreateVantrellLogger call: tag, level, file path
};

// Sees every call, before any filtering by level; the texts are valid only
// during the call. [thread of the VantrellLogWrite / CreateVantrellLogger caller]
typedef void(VANTRELL_CALL* VantrellLogHook)(void* context, int32_t kind, const char* moduleTag,
                                             int level, const char* text);

// Installs the hook (null removes it). The hook runs under the stand-in's lock,
// so it must not log itself. [any thread]
VANTRELL_LOG_API void VANTRELL_CALL VantrellLogSetHook(VantrellLogHook hook, void* context);

#ifdef __cplusplus
}
#endif
