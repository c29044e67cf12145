/*
 * vantrell-screenshare: everything that crosses the boundary between a plug-in
 * host and the screen-share plug-in, for hosts written in C or C++.
 *
 * Plain C99 (also valid C11 and C++11 or later); needs only <stdint.h>,
 * <stddef.h> and <stdbool.h>. The plug-in itself is built from these very
 * definitions, so what this header says is what the binary does.
 *
 * The layouts are those of a 32-bit x86 process, the only kind the plug-in is
 * shipped for: 4-byte pointers, little-endian integers, 64-bit integers and
 * doubles on 8-byte boundaries inside every block (also on i386 Linux, whose
 * ABI would otherwise put them on 4), a one-byte bool, texts as NUL-terminated
 * UTF-8. Every size and offset is asserted at compile time on such targets.
 *
 * Threads ("host thread" is any thread of the host): the lifecycle exports
 * (ExportedInit, ExportedStart, ExportedStop, ExportedUninit) run alone, with
 * no other export running and not from inside a callback or notification. The
 * other exports may come from several host threads at once once the first
 * method call after ExportedInit has returned. Share callbacks and
 * notifications arrive on the capture library's or the peers' threads, as each
 * declaration says. After ExportedUninit no notification or peer request
 * leaves the plug-in and share callbacks A and D are empty; a share still
 * running keeps calling callbacks B and C, or the capture card callbacks, so
 * the shut-down order in docs/abi.md stops shares first. The host may unload
 * the plug-in at once (docs/abi.md says why that is safe even with answers or
 * shares still running).
 *
 * Ownership in one rule: the host owns every block it passes; a pointer the
 * plug-in writes into a block stays valid until ExportedCallDrop with that
 * method id or the next call of the same method, and the host never frees it.
 * A pointer handed to a callback or notification is valid during that call
 * only.
 */
#ifndef VANTRELL_SCREENSHARE_H_
#define VANTRELL_SCREENSHARE_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* cdecl on 32-bit Windows (the caller pops the arguments); the platform
 * default elsewhere. Every function type below carries it. */
#ifndef VANTRELL_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define VANTRELL_CALL __cdecl
#else
#define VANTRELL_CALL
#endif
#endif

/* Places a 64-bit member on an 8-byte boundary whatever the target's own rule. */
#if defined(__cplusplus)
#define VANTRELL_ALIGN8 alignas(8)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VANTRELL_ALIGN8 _Alignas(8)
#elif defined(__GNUC__)
#define VANTRELL_ALIGN8 __attribute__((aligned(8)))
#elif defined(_MSC_VER)
#define VANTRELL_ALIGN8 __declspec(align(8))
#else
#error "no way to align a member to 8 bytes with this compiler"
#endif

#if defined(__cplusplus)
#define VANTRELL_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VANTRELL_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define VANTRELL_STATIC_ASSERT_NAME2(line) vantrell_static_assert_##line
#define VANTRELL_STATIC_ASSERT_NAME(line) VANTRELL_STATIC_ASSERT_NAME2(line)
#define VANTRELL_STATIC_ASSERT(condition, message) \
  typedef char VANTRELL_STATIC_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

/* Caller identifier of every request and notification the plug-in sends. */
#define VANTRELL_SCREENSHARE_CALLER_ID "VANTRELL_SCREENSHARE_uuid"

/* ------------------------------------------------------------------------
 * Host functions, lent to the plug-in by ExportedInit.
 * A 64-bit id or handle crosses as one uint64_t argument or result, which
 * cdecl passes as two 32-bit words, low word first.
 * ------------------------------------------------------------------------ */

/* Runs a peer plug-in's method synchronously; the peer writes its results into
 * the block, which the plug-in owns. Called on the host thread or on whichever
 * thread sends the request. */
typedef int32_t(VANTRELL_CALL* VantrellCallFunction)(const char* callerId, uint64_t methodId,
                                                     void* block);

/* Tells the host about an event (VantrellEventId). The payload is valid during
 * the call only: the host copies what it keeps. Called on any thread; the
 * result is not read. */
typedef int32_t(VANTRELL_CALL* VantrellNotifyFunction)(const char* callerId, uint64_t eventId,
                                                       void* payload);

/* A function the plug-in gives the host's loop (its tick, or a task); the host
 * calls it on the host thread with the context it was given. */
typedef void(VANTRELL_CALL* VantrellHostCallback)(void* context);

/* The 16 entries of the host's event loop. Every one is called on the host
 * thread; a handle result is the host's own, 0 for none. */
typedef uint32_t(VANTRELL_CALL* VantrellLoopInvoke2Fn)(uint32_t, uint32_t);
typedef uint64_t(VANTRELL_CALL* VantrellLoopRegisterTickFn)(VantrellHostCallback tick,
                                                            void* context);
typedef void(VANTRELL_CALL* VantrellLoopUnregisterTickFn)(uint64_t registration);
typedef uint64_t(VANTRELL_CALL* VantrellLoopAddRepeatingTaskFn)(uint64_t value,
                                                                VantrellHostCallback task,
                                                                void* context);
typedef void(VANTRELL_CALL* VantrellLoopRemoveRepeatingTaskFn)(uint64_t task);
typedef uint64_t(VANTRELL_CALL* VantrellLoopAddOnceTaskFn)(uint64_t value,
                                                           VantrellHostCallback task,
                                                           void* context);
typedef void(VANTRELL_CALL* VantrellLoopRemoveOnceTaskFn)(uint64_t task);
typedef void(VANTRELL_CALL* VantrellLoopPostTaskAFn)(VantrellHostCallback task, void* context);
typedef uint64_t(VANTRELL_CALL* VantrellLoopAddPostedTaskAFn)(VantrellHostCallback task,
                                                              void* context);
typedef void(VANTRELL_CALL* VantrellLoopPostTaskBFn)(VantrellHostCallback task, void* context);
typedef uint64_t(VANTRELL_CALL* VantrellLoopAddPostedTaskBFn)(VantrellHostCallback task,
                                                              void* context);
typedef uint64_t(VANTRELL_CALL* VantrellLoopAddPostedTaskCFn)(VantrellHostCallback task,
                                                              void* context);
typedef void(VANTRELL_CALL* VantrellLoopRemovePostedTaskAFn)(uint64_t task);
typedef void(VANTRELL_CALL* VantrellLoopRemovePostedTaskBFn)(uint64_t task);
typedef void(VANTRELL_CALL* VantrellLoopRemovePostedTaskCFn)(uint64_t task);
typedef uint32_t(VANTRELL_CALL* VantrellLoopInvoke3Fn)(uint32_t, uint32_t, uint32_t);

/* in: read by value during ExportedInit; the host keeps it. Any entry may be
 * null, which disables what the plug-in does over it. The plug-in registers one
 * tick (entry 1) at ExportedInit and unregisters it (entry 2) at
 * ExportedUninit; while a share runs, each tick drives the capture. */
typedef struct VantrellHostEventLoopTable {
  VantrellLoopInvoke2Fn invoke2;                         /* 0 */
  VantrellLoopRegisterTickFn registerTick;               /* 1 */
  VantrellLoopUnregisterTickFn unregisterTick;           /* 2 */
  VantrellLoopAddRepeatingTaskFn addRepeatingTask;       /* 3 */
  VantrellLoopRemoveRepeatingTaskFn removeRepeatingTask; /* 4 */
  VantrellLoopAddOnceTaskFn addOnceTask;                 /* 5 */
  VantrellLoopRemoveOnceTaskFn removeOnceTask;           /* 6 */
  VantrellLoopPostTaskAFn postTaskA;                     /* 7 */
  VantrellLoopAddPostedTaskAFn addPostedTaskA;           /* 8 */
  VantrellLoopPostTaskBFn postTaskB;                     /* 9 */
  VantrellLoopAddPostedTaskBFn addPostedTaskB;           /* 10 */
  VantrellLoopAddPostedTaskCFn addPostedTaskC;           /* 11 */
  VantrellLoopRemovePostedTaskAFn removePostedTaskA;     /* 12 */
  VantrellLoopRemovePostedTaskBFn removePostedTaskB;     /* 13 */
  VantrellLoopRemovePostedTaskCFn removePostedTaskC;     /* 14 */
  VantrellLoopInvoke3Fn invoke3;                         /* 15 */
} VantrellHostEventLoopTable;

/* ------------------------------------------------------------------------
 * The eight exports, looked up by name (ordinals 1 to 8 in this alphabetical
 * order on Windows: ExportedCallDrop, ExportedCallEvent, ExportedInit,
 * ExportedOnDelegate, ExportedOnReceive, ExportedStart, ExportedStop,
 * ExportedUninit). Each returns a one-byte bool and never lets a failure
 * escape: what fails inside is logged and the export returns false.
 * ------------------------------------------------------------------------ */

/* Creates the logger and the plug-in's objects and keeps the host functions.
 * The texts are copied during the call (null reads as ""). initText goes to the
 * log and capture libraries (the log folder, for the shipped log library),
 * loggerText to the log library (the log file's plain name), level to both
 * (the lowest level kept, 1 verbose .. 5 errors only). eventLoopTable may be
 * null: the plug-in then cannot drive a share. Returns true. Host thread, with
 * no other export running; may be called again to replace the host functions:
 * the tick registered through the earlier table is unregistered through that
 * table before the new table registers one. */
typedef bool(VANTRELL_CALL* VantrellExportedInitFn)(
    VantrellCallFunction callFunction, VantrellNotifyFunction notifyFunction, void* pluginHandle,
    const VantrellHostEventLoopTable* eventLoopTable, const char* initText, const char* loggerText,
    int level);
/* Trace points: return true and change nothing. Host thread, alone. */
typedef bool(VANTRELL_CALL* VantrellExportedStartFn)(void);
typedef bool(VANTRELL_CALL* VantrellExportedStopFn)(void);
/* Unregisters the tick, forgets the host functions and destroys the plug-in's
 * objects; call it after scShareStop and scStopShareAudio, since neither a
 * running share nor share audio is stopped. Returns true. Host thread, alone. */
typedef bool(VANTRELL_CALL* VantrellExportedUninitFn)(void);
/* Runs method (idHigh << 32 | idLow), a VantrellMethodId, on block, which must
 * not be null and stays the host's. True when the method exists and ran. Any
 * host thread, several at once. */
typedef bool(VANTRELL_CALL* VantrellExportedCallEventFn)(uint32_t idLow, uint32_t idHigh,
                                                         void* block);
/* Frees what the last call of that method id handed out; the pointers it wrote
 * are invalid afterwards. Returns true, also when nothing was held. Host thread. */
typedef bool(VANTRELL_CALL* VantrellExportedCallDropFn)(uint32_t idLow, uint32_t idHigh);
/* A peer plug-in's message, routed by the host; the block is read during the
 * call only. Return true. Host thread. */
typedef bool(VANTRELL_CALL* VantrellExportedOnReceiveFn)(uint32_t idLow, uint32_t idHigh,
                                                         const void* block);
typedef bool(VANTRELL_CALL* VantrellExportedOnDelegateFn)(uint32_t idLow, uint32_t idHigh,
                                                          const void* block);

/* ------------------------------------------------------------------------
 * Share callbacks, installed by scSetShareCallbacks, and the capture card
 * callback of scShareCaptureCard. Every pointer passed in is valid during the
 * call only. A callback may be replaced while frames flow: a frame reaches the
 * old or the new one, never a torn pair.
 * ------------------------------------------------------------------------ */

/* A: one I420 frame (scSetScreenFrameType 0): planes Y, U and V with their
 * strides; frameValue is the capture library's value for the frame. With
 * scSetScreenFrameType 2 (NV12) or 3 (NV21) A gets two planes instead: y with
 * strideY, the interleaved chroma plane ((height + 1) / 2 rows; U, V for 2 and
 * V, U for 3) in u with strideU, and v null with strideV 0. Capture thread. */
typedef void(VANTRELL_CALL* VantrellShareCallbackA)(int64_t frameValue, int64_t width,
                                                    int64_t height, int64_t strideY,
                                                    int64_t strideU, int64_t strideV, const char* y,
                                                    const char* u, const char* v);
/* B: one frame as captured, 4 bytes per pixel B, G, R, A, rows of width * 4
 * bytes (scSetScreenFrameType 1). Capture thread. */
typedef void(VANTRELL_CALL* VantrellShareCallbackB)(uint64_t frameValue, int64_t width,
                                                    int64_t height, const char* pixels);
/* C: a text that belongs with the share. Capture thread. */
typedef void(VANTRELL_CALL* VantrellShareCallbackC)(uint64_t value, const char* text);
/* D: one buffer of the shared computer sound while scShareAudio runs: (data,
 * the audio capturer's four values). The audio capturer peer's thread.
 * data: interleaved little-endian PCM, frames * bytesPerSample * channels
 * bytes (null when the capturer had none); frames: sample frames in the
 * buffer (480, 10 ms); bytesPerSample: 2 (signed 16-bit); channels: 2;
 * capturerValue: the capturer's own value, passed on untouched (a running
 * buffer number). The rate is not passed: 48000 sample frames per second. */
typedef void(VANTRELL_CALL* VantrellShareCallbackD)(const char* data, int64_t frames,
                                                    int64_t bytesPerSample, int64_t channels,
                                                    int64_t capturerValue);
/* A capture card's video or sound frame: (data, the card's three values); the
 * result goes back to the card. The capture card peer's video or audio thread.
 * Video: (I420 data, width, height, byte count): planes Y, U, V packed
 * without padding, U and V of (width + 1) / 2 by (height + 1) / 2; the card's
 * first frame may come as (null, width, height, 0) and is then not passed on
 * but notified once as NotifyCaptureCardStatus (width, height).
 * Sound: (data, sample frames, byte count, running buffer number): 48000 Hz,
 * signed 16-bit, 2 channels interleaved, 10 ms per buffer. */
typedef bool(VANTRELL_CALL* VantrellCaptureCardCallback)(const char* data, int64_t a, int64_t b,
                                                         int64_t c);

/* ------------------------------------------------------------------------
 * Records handed to the host.
 * ------------------------------------------------------------------------ */

/* One desktop: the capture library's seven integers, sign-extended, in order:
 * [0] the desktop id to pass to scShareDesktop; [1] left and [2] top, in
 * pixels on the virtual screen (may be negative left of or above the primary
 * desktop); [3] width and [4] height in pixels; [5] 1 for the primary
 * desktop, else 0; [6] display scaling in percent (100: none). */
typedef struct DesktopInfoFFI {
  VANTRELL_ALIGN8 int64_t values[7];
} DesktopInfoFFI;

/* One window; every integer sign-extended from 32 bits. The texts are owned
 * with the array that holds the record. */
typedef struct WindowInfoFFI {
  VANTRELL_ALIGN8 int64_t windowId; /* pass to scShareWindow */
  VANTRELL_ALIGN8 int64_t second;   /* the owning process's id */
  VANTRELL_ALIGN8 int64_t third;    /* the desktop id showing most of the window */
  const char* firstText;            /* out: the title, UTF-8 (lone surrogates become U+FFFD) */
  const char* secondText;           /* out: the owning program's file name, UTF-8 */
  VANTRELL_ALIGN8 int64_t sixth;    /* left, pixels on the virtual screen */
  VANTRELL_ALIGN8 int64_t seventh;  /* top */
  VANTRELL_ALIGN8 int64_t eighth;   /* width in pixels */
  VANTRELL_ALIGN8 int64_t ninth;    /* height in pixels */
  const char* iconText;             /* out: the window's icon as the library gives it */
  const char* emptyText;            /* out: always "" */
} WindowInfoFFI;

/* One thumbnail: the desktop or window id as a double, and the picture as the
 * library's text (a base64 PNG). */
typedef struct ThumbnailFFI {
  VANTRELL_ALIGN8 double sourceId;
  const char* text;
} ThumbnailFFI;

/* ------------------------------------------------------------------------
 * Method argument blocks. The host owns and lays out each block; "in" fields
 * are read during the call, "out" fields written before it returns. An out
 * pointer is owned by the plug-in: valid until ExportedCallDrop with that
 * method id or the next call of the same method.
 * ------------------------------------------------------------------------ */

/* Methods without arguments: pass any non-null pointer; nothing is read. */
typedef struct VantrellNoBlock {
  uint8_t unused;
} VantrellNoBlock;

/* scSetShareCallbacks */
typedef struct VantrellSetShareCallbacksBlock {
  VANTRELL_ALIGN8 int64_t context;  /* in: kept, never read */
  VantrellShareCallbackA callbackA; /* in: null for none; kept until replaced or ExportedUninit */
  VantrellShareCallbackB callbackB; /* in: null for none; kept until replaced */
  VantrellShareCallbackC callbackC; /* in: null for none; kept until replaced */
  VantrellShareCallbackD callbackD; /* in: null for none */
  bool result;                      /* out: true */
} VantrellSetShareCallbacksBlock;

/* scGetDesktopList */
typedef struct VantrellDesktopListBlock {
  const DesktopInfoFFI* desktops; /* out: plug-in owned array, until drop or next call */
  int32_t count;                  /* out */
} VantrellDesktopListBlock;

/* scGetWindowList */
typedef struct VantrellWindowListBlock {
  const WindowInfoFFI* windows; /* out: plug-in owned array and texts, until drop or next call */
  int32_t count;                /* out */
} VantrellWindowListBlock;

/* scSetPromptWindowInfo: the low words of the four values, in order. */
typedef struct VantrellPromptWindowInfoBlock {
  VANTRELL_ALIGN8 int64_t values[4]; /* in */
} VantrellPromptWindowInfoBlock;

/* scEnableStaticFpsForRemoteControl, scEnableDynamicFps, scEnablePromptWindow,
 * scShowCursor, scSetAutoActiveShareWindow, scEnableHighFps,
 * scEnableHighResolution */
typedef struct VantrellBoolInBlock {
  bool value; /* in */
} VantrellBoolInBlock;

/* scSetShareAudioParam, scSetMicrosoftLibPath */
typedef struct VantrellTextInBlock {
  const char* text; /* in: copied during the call; null is refused */
} VantrellTextInBlock;

/* scIsCaptureCardSharing, scIsCaptureCardAudioEnabled */
typedef struct VantrellBoolOutBlock {
  bool result; /* out */
} VantrellBoolOutBlock;

/* scSetCaptureRtcFps, scSetCaptureFramePixelLimit, scSetCaptureCardFps */
typedef struct VantrellInt64InBlock {
  VANTRELL_ALIGN8 int64_t value; /* in: its low 32 bits are used */
} VantrellInt64InBlock;

/* scGetCaptureFps, scShareAudio, scStopShareAudio */
typedef struct VantrellInt64OutBlock {
  VANTRELL_ALIGN8 int64_t result; /* out */
} VantrellInt64OutBlock;

/* scSetCaptureConfigFps */
typedef struct VantrellConfigFpsBlock {
  VANTRELL_ALIGN8 int64_t configFps; /* in */
  VANTRELL_ALIGN8 int64_t rtcFps;    /* in */
} VantrellConfigFpsBlock;

/* scGetDesktopThumbnail, scGetWindowThumbnail */
typedef struct VantrellThumbnailBlock {
  VANTRELL_ALIGN8 int64_t id;     /* in: desktop or window id */
  VANTRELL_ALIGN8 int64_t width;  /* in */
  VANTRELL_ALIGN8 int64_t height; /* in */
  const char* text;               /* out: base64 PNG, until drop or next call */
} VantrellThumbnailBlock;

/* scGetDesktopThumbnailAllAsync, scGetWindowThumbnailAllAsync: the pictures
 * arrive later as VantrellEvent_NotifyDesktopThumbnails or _WindowThumbnails. */
typedef struct VantrellThumbnailAllAsyncBlock {
  VANTRELL_ALIGN8 int64_t width;  /* in */
  VANTRELL_ALIGN8 int64_t height; /* in */
  VANTRELL_ALIGN8 int64_t result; /* out: 0 */
} VantrellThumbnailAllAsyncBlock;

/* scGetWindowIcon */
typedef struct VantrellWindowIconBlock {
  VANTRELL_ALIGN8 int64_t windowId; /* in */
  const char* text;                 /* out: until drop or next call */
} VantrellWindowIconBlock;

/* scSetScreenCaptureConfig: handed to the capture library unchanged, in order,
 * as its capture configuration. What each value tunes is the closed library's
 * own; the plug-in reads none of them, and the stand-in library only records
 * them. Hosts that do not know the library's values should not call it. */
typedef struct VantrellCaptureConfigBlock {
  int32_t intValues[10];                  /* in */
  VANTRELL_ALIGN8 double doubleValues[6]; /* in */
} VantrellCaptureConfigBlock;

/* scSetCaptureFrameResolutionLimit: also the capture card's size from its next
 * share. Only the low 32 bits count; a negative width or height is ignored. */
typedef struct VantrellResolutionLimitBlock {
  VANTRELL_ALIGN8 int64_t width;  /* in */
  VANTRELL_ALIGN8 int64_t height; /* in */
} VantrellResolutionLimitBlock;

/* scShareDesktop (always shows the prompt window), scShareWindow */
typedef struct VantrellShareBlock {
  VANTRELL_ALIGN8 int64_t id;     /* in: a DesktopInfoFFI values[0] or a windowId */
  VANTRELL_ALIGN8 int64_t result; /* out: 0 started, -1 failed */
} VantrellShareBlock;

/* scShareDesktopWithPrompt, scShareWindowWithPrompt */
typedef struct VantrellShareWithPromptBlock {
  VANTRELL_ALIGN8 int64_t id;     /* in */
  bool showPromptWindow;          /* in */
  VANTRELL_ALIGN8 int64_t result; /* out: 0 started, -1 failed */
} VantrellShareWithPromptBlock;

/* scShareCaptureCard */
typedef struct VantrellShareCaptureCardBlock {
  const char* deviceId;                      /* in: copied during the call; null is refused */
  bool withAudio;                            /* in */
  VantrellCaptureCardCallback videoCallback; /* in: null for none; kept while the share runs */
  VantrellCaptureCardCallback audioCallback; /* in: null for none */
  VANTRELL_ALIGN8 int64_t result;            /* out: the card's result, -1 when refused */
} VantrellShareCaptureCardBlock;

/* scAddIgnoreWindow, scRemoveIgnoreWindow: everything is copied during the call. */
typedef struct VantrellIgnoreWindowBlock {
  int32_t kind;          /* in: 1 handle in a 4-byte buffer, 2 by names, 3 handle as value */
  const uint8_t* buffer; /* in, kind 1 */
  uint32_t bufferLength; /* in, kind 1: must be 4 */
  int32_t nameValue;     /* in, kind 2: fourth field of each name entry */
  VANTRELL_ALIGN8 int64_t unused;       /* in: carried along, not used */
  const char* const* names;             /* in, kind 2: nameCount UTF-8 names */
  uint32_t nameCount;                   /* in, kind 2 */
  VANTRELL_ALIGN8 int64_t windowHandle; /* in, kind 3 */
} VantrellIgnoreWindowBlock;

/* scSetScreenFrameType */
typedef struct VantrellScreenFrameTypeBlock {
  int32_t type; /* in: 0 I420 through A, 1 frames as captured through B, 2 NV12 and
                   3 NV21 through A; another type drops frames (logged once) */
} VantrellScreenFrameTypeBlock;

/* ------------------------------------------------------------------------
 * Method ids: X(method, id, argument block). The high word of every id is 0.
 * ------------------------------------------------------------------------ */
#define VANTRELL_SCREENSHARE_METHODS(X)                                       \
  X(scSetShareCallbacks, 23800477, VantrellSetShareCallbacksBlock)            \
  X(scGetDesktopList, 23800797, VantrellDesktopListBlock)                     \
  X(scGetWindowList, 23800333, VantrellWindowListBlock)                       \
  X(scSetPromptWindowInfo, 23800884, VantrellPromptWindowInfoBlock)           \
  X(scEnableStaticFpsForRemoteControl, 23800376, VantrellBoolInBlock)         \
  X(scSetShareAudioParam, 23800862, VantrellTextInBlock)                      \
  X(scIsCaptureCardSharing, 23800823, VantrellBoolOutBlock)                   \
  X(scIsCaptureCardAudioEnabled, 23800714, VantrellBoolOutBlock)              \
  X(scSetCaptureRtcFps, 23800882, VantrellInt64InBlock)                       \
  X(scSetCaptureConfigFps, 23800028, VantrellConfigFpsBlock)                  \
  X(scGetDesktopThumbnail, 23800644, VantrellThumbnailBlock)                  \
  X(scGetWindowThumbnail, 23800893, VantrellThumbnailBlock)                   \
  X(scGetDesktopThumbnailAllAsync, 23800361, VantrellThumbnailAllAsyncBlock)  \
  X(scGetWindowThumbnailAllAsync, 23800251, VantrellThumbnailAllAsyncBlock)   \
  X(scGetWindowIcon, 23800964, VantrellWindowIconBlock)                       \
  X(scGetCaptureFps, 23800889, VantrellInt64OutBlock)                         \
  X(scEnableDynamicFps, 23800864, VantrellBoolInBlock)                        \
  X(scSetScreenCaptureConfig, 23800055, VantrellCaptureConfigBlock)           \
  X(scSetCaptureFrameResolutionLimit, 23800660, VantrellResolutionLimitBlock) \
  X(scSetCaptureFramePixelLimit, 23800866, VantrellInt64InBlock)              \
  X(scShareDesktop, 23800411, VantrellShareBlock)                             \
  X(scShareWindow, 23800446, VantrellShareBlock)                              \
  X(scShareDesktopWithPrompt, 23800764, VantrellShareWithPromptBlock)         \
  X(scShareWindowWithPrompt, 23800569, VantrellShareWithPromptBlock)          \
  X(scEnablePromptWindow, 23800412, VantrellBoolInBlock)                      \
  X(scShareAudio, 23800647, VantrellInt64OutBlock)                            \
  X(scStopShareAudio, 23800384, VantrellInt64OutBlock)                        \
  X(scShareCaptureCard, 23800541, VantrellShareCaptureCardBlock)              \
  X(scSharePause, 23800573, VantrellNoBlock)                                  \
  X(scShareResume, 23800290, VantrellNoBlock)                                 \
  X(scShareStop, 23800162, VantrellNoBlock)                                   \
  X(scAddIgnoreWindow, 23800920, VantrellIgnoreWindowBlock)                   \
  X(scRemoveIgnoreWindow, 23800810, VantrellIgnoreWindowBlock)                \
  X(scClearIgnoreWindow, 23800433, VantrellNoBlock)                           \
  X(scShowCursor, 23800311, VantrellBoolInBlock)                              \
  X(scSetAutoActiveShareWindow, 23800434, VantrellBoolInBlock)                \
  X(scSetMicrosoftLibPath, 23800795, VantrellTextInBlock)                     \
  X(scEnableHighFps, 23800938, VantrellBoolInBlock)                           \
  X(scEnableHighResolution, 23800435, VantrellBoolInBlock)                    \
  X(scSetScreenFrameType, 23800473, VantrellScreenFrameTypeBlock)             \
  X(scSetCaptureCardFps, 23800946, VantrellInt64InBlock)

#define VANTRELL_METHOD_ENUMERATOR(method, id, block) VantrellMethod_##method = id,
typedef enum VantrellMethodId {
  VANTRELL_SCREENSHARE_METHODS(VANTRELL_METHOD_ENUMERATOR) VantrellMethodCount = 41 /* not an id */
} VantrellMethodId;
#undef VANTRELL_METHOD_ENUMERATOR

/* ------------------------------------------------------------------------
 * Notifications through notifyFunction: X(notification, event id, payload).
 * Each payload lives on the notifying thread's stack during the call only,
 * and so does everything it points to.
 * ------------------------------------------------------------------------ */

/* NotifyShareStatus, NotifyShareWindowChanged, NotifyCaptureCardStatus */
typedef struct VantrellTwoValuePayload {
  VANTRELL_ALIGN8 int64_t first;
  VANTRELL_ALIGN8 int64_t second;
} VantrellTwoValuePayload;

/* NotifyShareDesktopChanged: the desktop now shared. */
typedef struct VantrellOneValuePayload {
  VANTRELL_ALIGN8 int64_t value;
} VantrellOneValuePayload;

/* NotifyDesktopThumbnails, NotifyWindowThumbnails: freed when the call returns. */
typedef struct VantrellThumbnailListPayload {
  const ThumbnailFFI* records;
  int32_t count;
} VantrellThumbnailListPayload;

/* NotifyShareStatus: first is the state, second the pause reason for
 * VantrellShareState_Paused and 1 otherwise. */
typedef enum VantrellShareState {
  VantrellShareState_Started = 1,
  VantrellShareState_Paused = 2,
  VantrellShareState_Resumed = 3,
  VantrellShareState_Stopped = 4
} VantrellShareState;

/* Threads: share status, window and desktop changes and the thumbnail lists
 * come on the capture library's threads; NotifyCaptureCardStatus (the card's
 * two values, once per share, for its first empty video frame) on the capture
 * card peer's video thread. */
#define VANTRELL_SCREENSHARE_EVENTS(X)                               \
  X(NotifyShareStatus, 13800834, VantrellTwoValuePayload)            \
  X(NotifyShareWindowChanged, 13800048, VantrellTwoValuePayload)     \
  X(NotifyShareDesktopChanged, 13800549, VantrellOneValuePayload)    \
  X(NotifyDesktopThumbnails, 13800625, VantrellThumbnailListPayload) \
  X(NotifyWindowThumbnails, 13800676, VantrellThumbnailListPayload)  \
  X(NotifyCaptureCardStatus, 13800373, VantrellTwoValuePayload)

#define VANTRELL_EVENT_ENUMERATOR(event, id, payload) VantrellEvent_##event = id,
typedef enum VantrellEventId {
  VANTRELL_SCREENSHARE_EVENTS(VANTRELL_EVENT_ENUMERATOR) VantrellEventCount = 6 /* not an id */
} VantrellEventId;
#undef VANTRELL_EVENT_ENUMERATOR

#define VANTRELL_COUNT_ROW(name, id, type) +1
VANTRELL_STATIC_ASSERT((0 VANTRELL_SCREENSHARE_METHODS(VANTRELL_COUNT_ROW)) == VantrellMethodCount,
                       "41 methods");
VANTRELL_STATIC_ASSERT((0 VANTRELL_SCREENSHARE_EVENTS(VANTRELL_COUNT_ROW)) == VantrellEventCount,
                       "6 notifications");
#undef VANTRELL_COUNT_ROW

/* ------------------------------------------------------------------------
 * Layout of a 32-bit x86 process, as the host lays it out.
 * ------------------------------------------------------------------------ */
#if defined(__i386__) || defined(_M_IX86)
VANTRELL_STATIC_ASSERT(sizeof(void*) == 4 && sizeof(bool) == 1, "32-bit pointers, one-byte bool");
VANTRELL_STATIC_ASSERT(sizeof(VantrellHostEventLoopTable) == 64, "16 entries");
VANTRELL_STATIC_ASSERT(offsetof(VantrellHostEventLoopTable, invoke3) == 60, "entry 15");
VANTRELL_STATIC_ASSERT(sizeof(DesktopInfoFFI) == 56, "DesktopInfoFFI");
VANTRELL_STATIC_ASSERT(sizeof(WindowInfoFFI) == 72, "WindowInfoFFI");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, second) == 8, "WindowInfoFFI.second");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, third) == 16, "WindowInfoFFI.third");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, firstText) == 24, "WindowInfoFFI.firstText");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, secondText) == 28, "WindowInfoFFI.secondText");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, sixth) == 32, "WindowInfoFFI.sixth");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, seventh) == 40, "WindowInfoFFI.seventh");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, eighth) == 48, "WindowInfoFFI.eighth");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, ninth) == 56, "WindowInfoFFI.ninth");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, iconText) == 64, "WindowInfoFFI.iconText");
VANTRELL_STATIC_ASSERT(offsetof(WindowInfoFFI, emptyText) == 68, "WindowInfoFFI.emptyText");
VANTRELL_STATIC_ASSERT(sizeof(ThumbnailFFI) == 16, "ThumbnailFFI");
VANTRELL_STATIC_ASSERT(offsetof(ThumbnailFFI, text) == 8, "ThumbnailFFI.text");
VANTRELL_STATIC_ASSERT(sizeof(VantrellSetShareCallbacksBlock) == 32, "scSetShareCallbacks block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellSetShareCallbacksBlock, callbackA) == 8, "callbackA");
VANTRELL_STATIC_ASSERT(offsetof(VantrellSetShareCallbacksBlock, callbackB) == 12, "callbackB");
VANTRELL_STATIC_ASSERT(offsetof(VantrellSetShareCallbacksBlock, callbackC) == 16, "callbackC");
VANTRELL_STATIC_ASSERT(offsetof(VantrellSetShareCallbacksBlock, callbackD) == 20, "callbackD");
VANTRELL_STATIC_ASSERT(offsetof(VantrellSetShareCallbacksBlock, result) == 24, "result");
VANTRELL_STATIC_ASSERT(sizeof(VantrellDesktopListBlock) == 8, "scGetDesktopList block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellDesktopListBlock, count) == 4, "desktop count");
VANTRELL_STATIC_ASSERT(sizeof(VantrellWindowListBlock) == 8, "scGetWindowList block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellWindowListBlock, count) == 4, "window count");
VANTRELL_STATIC_ASSERT(sizeof(VantrellPromptWindowInfoBlock) == 32, "scSetPromptWindowInfo block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellBoolInBlock) == 1, "bool in block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellTextInBlock) == 4, "text in block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellBoolOutBlock) == 1, "bool out block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellInt64InBlock) == 8, "int64 in block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellInt64OutBlock) == 8, "int64 out block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellConfigFpsBlock) == 16, "scSetCaptureConfigFps block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellConfigFpsBlock, rtcFps) == 8, "rtcFps");
VANTRELL_STATIC_ASSERT(sizeof(VantrellThumbnailBlock) == 32, "thumbnail block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailBlock, width) == 8, "thumbnail width");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailBlock, height) == 16, "thumbnail height");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailBlock, text) == 24, "thumbnail text");
VANTRELL_STATIC_ASSERT(sizeof(VantrellThumbnailAllAsyncBlock) == 24, "thumbnail all block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailAllAsyncBlock, height) == 8, "all height");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailAllAsyncBlock, result) == 16, "all result");
VANTRELL_STATIC_ASSERT(sizeof(VantrellWindowIconBlock) == 16, "scGetWindowIcon block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellWindowIconBlock, text) == 8, "icon text");
VANTRELL_STATIC_ASSERT(sizeof(VantrellCaptureConfigBlock) == 88, "capture configuration block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellCaptureConfigBlock, doubleValues) == 40, "doubles");
VANTRELL_STATIC_ASSERT(sizeof(VantrellResolutionLimitBlock) == 16, "resolution limit block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellResolutionLimitBlock, height) == 8, "limit height");
VANTRELL_STATIC_ASSERT(sizeof(VantrellShareBlock) == 16, "share block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareBlock, result) == 8, "share result");
VANTRELL_STATIC_ASSERT(sizeof(VantrellShareWithPromptBlock) == 24, "share with prompt block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareWithPromptBlock, showPromptWindow) == 8,
                       "prompt flag");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareWithPromptBlock, result) == 16, "prompt result");
VANTRELL_STATIC_ASSERT(sizeof(VantrellShareCaptureCardBlock) == 24, "scShareCaptureCard block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareCaptureCardBlock, withAudio) == 4, "withAudio");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareCaptureCardBlock, videoCallback) == 8, "video");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareCaptureCardBlock, audioCallback) == 12, "audio");
VANTRELL_STATIC_ASSERT(offsetof(VantrellShareCaptureCardBlock, result) == 16, "card result");
VANTRELL_STATIC_ASSERT(sizeof(VantrellIgnoreWindowBlock) == 40, "ignore-window block");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, buffer) == 4, "buffer");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, bufferLength) == 8, "bufferLength");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, nameValue) == 12, "nameValue");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, unused) == 16, "unused");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, names) == 24, "names");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, nameCount) == 28, "nameCount");
VANTRELL_STATIC_ASSERT(offsetof(VantrellIgnoreWindowBlock, windowHandle) == 32, "windowHandle");
VANTRELL_STATIC_ASSERT(sizeof(VantrellScreenFrameTypeBlock) == 4, "frame type block");
VANTRELL_STATIC_ASSERT(sizeof(VantrellTwoValuePayload) == 16, "two-value payload");
VANTRELL_STATIC_ASSERT(offsetof(VantrellTwoValuePayload, second) == 8, "second value");
VANTRELL_STATIC_ASSERT(sizeof(VantrellOneValuePayload) == 8, "one-value payload");
VANTRELL_STATIC_ASSERT(sizeof(VantrellThumbnailListPayload) == 8, "thumbnail list payload");
VANTRELL_STATIC_ASSERT(offsetof(VantrellThumbnailListPayload, count) == 4, "thumbnail count");
#endif

#endif /* VANTRELL_SCREENSHARE_H_ */
