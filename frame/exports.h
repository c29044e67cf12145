// The plug-in's eight exports, cdecl, by name, each returning a one-byte bool.
// Nothing else is exported. A 64-bit id crosses as two words, low word first.
#pragma once

#include <cstdint>

#include "frame/host_functions.h"
#include "platform/calling_convention.h"

extern "C" {

// Creates the logger and the plug-in's objects and keeps the host's functions.
// The texts are copied; table is read by value and may be null. Returns true.
// [host thread, alone]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedInit(VANTRELL_COMMON::CallFunction callFunction,
                                                VANTRELL_COMMON::NotifyFunction notifyFunction,
                                                void* pluginHandle,
                                                const VANTRELL_COMMON::HostEventLoopTable* table,
                                                const char* initText, const char* loggerText,
                                                int level);
// Trace points only. Return true. [host thread, alone]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedStart();
VANTRELL_EXPORT bool VANTRELL_CALL ExportedStop();
// Unregisters from the host's loop and destroys the plug-in's objects; a share
// in progress is not stopped. Returns true. [host thread, alone]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedUninit();
// Runs the method with that id on the block, which stays the host's. True when
// a handler ran. [host thread]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedCallEvent(uint32_t idLow, uint32_t idHigh, void* block);
// Frees the heap results of that method id. Returns true. [host thread]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedCallDrop(uint32_t idLow, uint32_t idHigh);
// A peer plug-in's message; the block is read during the call only. Return true.
// [host thread]
VANTRELL_EXPORT bool VANTRELL_CALL ExportedOnReceive(uint32_t idLow, uint32_t idHigh,
                                                     const void* block);
VANTRELL_EXPORT bool VANTRELL_CALL ExportedOnDelegate(uint32_t idLow, uint32_t idHigh,
                                                      const void* block);

}  // extern "C"

// The same shapes as pointer types, for hosts that load the plug-in at run time;
// the hosts' header declares them and exports.cpp checks the exports against it.
namespace VANTRELL_COMMON {
using ExportedInitFn = VantrellExportedInitFn;
using ExportedLifecycleFn = VantrellExportedStartFn;
using ExportedCallEventFn = VantrellExportedCallEventFn;
using ExportedCallDropFn = VantrellExportedCallDropFn;
using ExportedMessageFn = VantrellExportedOnReceiveFn;
}  // namespace VANTRELL_COMMON
