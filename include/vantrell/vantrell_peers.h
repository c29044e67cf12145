/*
 * vantrell-screenshare: what crosses between the screen-share plug-in and its
 * three peer plug-ins (audio capturer, capture card, audio plug-in), for peer
 * developers writing in C or C++.
 *
 * The plug-in sends a request as callFunction(VANTRELL_SCREENSHARE_CALLER_ID,
 * requestId, &block) through the host; the peer runs it synchronously and
 * writes its results into the block. A block lives on the sender's stack for
 * that one call: inputs first, result slots after them, presets written before
 * the call and read back after it. Texts and record arrays in a block are the
 * sender's, valid during the call only; a peer copies what it keeps. A bool
 * result is one byte: the peer may write any value and non-zero reads as true.
 *
 * The audio capturer's messages come back through the host to
 * ExportedOnReceive (see vantrell_screenshare.h).
 *
 * Layout as in vantrell_screenshare.h: a 32-bit x86 process, 4-byte pointers,
 * 64-bit integers on 8-byte boundaries, asserted below on such targets.
 * Plain C99, also C11 and C++11 or later.
 */
#ifndef VANTRELL_PEERS_H_
#define VANTRELL_PEERS_H_

#include "vantrell/vantrell_screenshare.h"

/* ------------------------------------------------------------------------
 * Request ids. An id belongs to the peer whose range holds id / 1000:
 * 33834 audio capturer, 33867 capture card, 33890 audio plug-in. Requests
 * whose meaning belongs to the peer alone are not named here; their blocks
 * are the audio plug-in's shapes below.
 * ------------------------------------------------------------------------ */
typedef enum VantrellPeerRange {
  VantrellPeerRange_Audiocapturer = 33834,
  VantrellPeerRange_Capturecard = 33867,
  VantrellPeerRange_Audio = 33890
} VantrellPeerRange;

typedef enum VantrellPeerRequestId {
  VantrellAudiocapturer_StartCapture = 33834248, /* VantrellAudiocapturerStartCaptureBlock */
  VantrellAudiocapturer_StopCapture = 33834768,  /* VantrellPeerUnsetByteBlock */
  VantrellCapturecard_StartCapture = 33867248,   /* VantrellCapturecardStartCaptureBlock */
  VantrellCapturecard_StopCapture = 33867768,    /* VantrellPeerUnsetByteBlock */
  VantrellCapturecard_SetVideoProfile =
      33867253, /* VantrellPeerInt64TripleBlock: width, height, fps */
  VantrellCapturecard_SetAudioProfile =
      33867493, /* VantrellPeerInt64TripleBlock: rate, bits, channels */
  VantrellCapturecard_ListDevices1 = 33867836, /* VantrellCapturecardDeviceListBlock */
  VantrellCapturecard_ListDevices2 = 33867955, /* VantrellCapturecardDeviceListBlock */
  VantrellAudio_AttachAudioSource = 33890180,  /* VantrellAudioAttachAudioSourceBlock */
  VantrellAudio_DetachAudioSource = 33890144   /* the int64_t handle itself */
} VantrellPeerRequestId;

/* The audio capturer's messages to ExportedOnReceive: X(message id, block).
 * A signal's block is any non-null pointer and is not read; a text message's
 * block is a VantrellPeerTextMessage. */
#define VANTRELL_AUDIOCAPTURER_MESSAGES(X) \
  X(13400917, signal)                      \
  X(13400037, signal)                      \
  X(13400602, text)                        \
  X(13400099, text)                        \
  X(13400584, signal)                      \
  X(13400901, signal)                      \
  X(13400941, signal)                      \
  X(13400331, signal)                      \
  X(13400347, signal)                      \
  X(13400235, signal)                      \
  X(13400632, signal)                      \
  X(13400606, signal)

/* in: the peer's text, valid during ExportedOnReceive only. */
typedef struct VantrellPeerTextMessage {
  const char* text;
} VantrellPeerTextMessage;

/* ------------------------------------------------------------------------
 * Blocks shared by every peer.
 * ------------------------------------------------------------------------ */

/* A request without inputs or results: a pointer to one byte that is not set
 * and must not be read. */
typedef struct VantrellPeerUnsetByteBlock {
  uint8_t unset;
} VantrellPeerUnsetByteBlock;

/* Three 64-bit inputs (the capture card's profiles; int32 values sign-extended). */
typedef struct VantrellPeerInt64TripleBlock {
  VANTRELL_ALIGN8 int64_t first;  /* in */
  VANTRELL_ALIGN8 int64_t second; /* in */
  VANTRELL_ALIGN8 int64_t third;  /* in */
} VantrellPeerInt64TripleBlock;

/* ------------------------------------------------------------------------
 * Audio capturer.
 * ------------------------------------------------------------------------ */

/* One captured buffer: data (the peer's, valid during the call, may be null),
 * a value passed on untouched, sample frames, bytes per sample and channels;
 * 48000 Hz interleaved PCM. Called by the peer until StopCapture returns.
 * [peer audio thread] */
typedef void(VANTRELL_CALL* VantrellAudiocapturerSoundFn)(const char* data, int64_t first,
                                                          int64_t frames, int64_t bytesPerSample,
                                                          int64_t channels);

typedef struct VantrellAudiocapturerStartCaptureBlock {
  const char* text;                      /* in: the share audio parameter, valid during the call */
  VantrellAudiocapturerSoundFn callback; /* in: null for none; kept by the peer until StopCapture */
  VANTRELL_ALIGN8 int64_t result;        /* out: preset 0 */
} VantrellAudiocapturerStartCaptureBlock;

/* ------------------------------------------------------------------------
 * Capture card.
 * ------------------------------------------------------------------------ */

/* One frame: data (the peer's, valid during the call) and three values the
 * card defines (see vantrell_screenshare.h, VantrellCaptureCardCallback).
 * callback1 carries video [peer video thread], callback2 sound [peer audio
 * thread]; neither is called once StopCapture has returned. */
typedef bool(VANTRELL_CALL* VantrellCapturecardFrameFn)(const char* data, int64_t valueA,
                                                        int64_t valueB, int64_t valueC);

typedef struct VantrellCapturecardStartCaptureBlock {
  const char* deviceId;                 /* in: valid during the call */
  VantrellCapturecardFrameFn callback1; /* in: video; null for none */
  VantrellCapturecardFrameFn callback2; /* in: sound; null for none */
} VantrellCapturecardStartCaptureBlock;

/* One capture card: (device id, display name), UTF-8. Texts are the writer's:
 * the sender's during the call, or the peer's until its next list request. */
typedef struct CaptureCardDeviceFFI {
  const char* first;
  const char* second;
} CaptureCardDeviceFFI;

/* The list requests: preset to one entry of two empty texts; the peer may
 * fill ours or point records at its own array. */
typedef struct VantrellCapturecardDeviceListBlock {
  CaptureCardDeviceFFI* records; /* in/out */
  uint32_t count;                /* in/out */
} VantrellCapturecardDeviceListBlock;

/* ------------------------------------------------------------------------
 * Audio plug-in.
 * ------------------------------------------------------------------------ */

/* The audio plug-in asks for sound: destination (the peer's, at least one
 * 10 ms element long) and a requested amount; returns the sample frames
 * written. [peer audio thread] */
typedef int64_t(VANTRELL_CALL* VantrellAudioPullFn)(void* destination, int64_t requested);

typedef struct VantrellAudioAttachAudioSourceBlock {
  const char* name;                    /* in: valid during the call */
  VANTRELL_ALIGN8 int64_t formatFirst; /* in: the audio plug-in's own field, sign-extended */
  VANTRELL_ALIGN8 int64_t sampleRate;  /* in: 48000 */
  VANTRELL_ALIGN8 int64_t channels;    /* in: 2 */
  VantrellAudioPullFn pull;            /* in: null for none; called until DetachAudioSource */
  VANTRELL_ALIGN8 int64_t handle;      /* out: for DetachAudioSource */
  uint8_t result;                      /* out: preset true */
} VantrellAudioAttachAudioSourceBlock;

/* One audio device as the audio plug-in reads and writes it; texts valid
 * during the call. Values 3 to 7 carry their low 32 bits, sign-extended. */
typedef struct AudioDeviceFFI {
  const char* text1;
  const char* text2;
  const char* text3;
  VANTRELL_ALIGN8 int64_t value1;
  VANTRELL_ALIGN8 int64_t value2;
  VANTRELL_ALIGN8 int64_t value3;
  uint8_t flag1; /* one-byte bool; non-zero reads as true */
  uint8_t flag2;
  uint8_t flag3;
  VANTRELL_ALIGN8 int64_t value4;
  VANTRELL_ALIGN8 int64_t value5;
  VANTRELL_ALIGN8 int64_t value6;
  VANTRELL_ALIGN8 int64_t value7;
} AudioDeviceFFI;

/* Shapes of the audio plug-in's other requests; each id's shape is the
 * plug-in's knowledge of that peer, listed in its sources. */
typedef struct VantrellAudioBoolResultBlock { /* E1 */
  uint8_t result;                             /* out: preset true */
} VantrellAudioBoolResultBlock;

typedef struct VantrellAudioInt64ResultBlock { /* E2 */
  VANTRELL_ALIGN8 int64_t result;              /* out: preset 0 */
} VantrellAudioInt64ResultBlock;

typedef struct VantrellAudioInt64InOutBlock { /* I2 */
  VANTRELL_ALIGN8 int64_t input;              /* in */
  VANTRELL_ALIGN8 int64_t result;             /* out: preset -1 */
} VantrellAudioInt64InOutBlock;

typedef struct VantrellAudioTextBoolBlock { /* S1 */
  const char* text;                         /* in */
  uint8_t result;                           /* out: preset true */
} VantrellAudioTextBoolBlock;

typedef struct VantrellAudioTextFlagBoolBlock { /* S2 */
  const char* text;                             /* in */
  uint8_t flag;                                 /* in */
  uint8_t result;                               /* out: preset true */
} VantrellAudioTextFlagBoolBlock;

typedef struct VantrellAudioTextInt64Block { /* S3, S4 */
  const char* text;                          /* in */
  VANTRELL_ALIGN8 int64_t result;            /* out: preset 0 */
} VantrellAudioTextInt64Block;

typedef struct VantrellAudioTextTripleBlock { /* S5 */
  const char* text;                           /* in */
  VANTRELL_ALIGN8 int64_t first;              /* out: preset -1 */
  VANTRELL_ALIGN8 int64_t second;             /* out: preset -1 */
  VANTRELL_ALIGN8 int64_t third;              /* out: preset -1 */
} VantrellAudioTextTripleBlock;

typedef struct VantrellAudioTextInt64InOutBlock { /* S6 */
  const char* text;                               /* in */
  VANTRELL_ALIGN8 int64_t input;                  /* in */
  VANTRELL_ALIGN8 int64_t result;                 /* out: preset -1 */
} VantrellAudioTextInt64InOutBlock;

typedef struct VantrellAudioTextCallbackBlock { /* C1 */
  const char* text;                             /* in */
  VantrellAudioPullFn callback;                 /* in: null for none */
  VANTRELL_ALIGN8 int64_t value;                /* in */
  uint8_t result;                               /* out: preset true */
} VantrellAudioTextCallbackBlock;

typedef struct VantrellAudioTextTextBlock { /* T1 */
  const char* text;                         /* in */
  const char* result; /* out: preset ""; the peer may point it at its own text */
} VantrellAudioTextTextBlock;

typedef struct VantrellAudioDeviceListBlock { /* L1 */
  AudioDeviceFFI* records;                    /* in/out: preset to one default record */
  uint32_t count;                             /* in/out */
} VantrellAudioDeviceListBlock;

/* ------------------------------------------------------------------------
 * Layout of a 32-bit x86 process.
 * ------------------------------------------------------------------------ */
#if defined(__i386__) || defined(_M_IX86)
/* Named apart from vantrell_screenshare.h's, whose C99 form names each
 * assertion after its line. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define VANTRELL_PEERS_STATIC_ASSERT(condition, message) VANTRELL_STATIC_ASSERT(condition, message)
#else
#define VANTRELL_PEERS_STATIC_ASSERT_NAME2(line) vantrell_peers_static_assert_##line
#define VANTRELL_PEERS_STATIC_ASSERT_NAME(line) VANTRELL_PEERS_STATIC_ASSERT_NAME2(line)
#define VANTRELL_PEERS_STATIC_ASSERT(condition, message) \
  typedef char VANTRELL_PEERS_STATIC_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellPeerUnsetByteBlock) == 1, "UnsetByteBlock");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellPeerInt64TripleBlock) == 24, "Int64TripleBlock");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellPeerInt64TripleBlock, second) == 8,
                             "Int64TripleBlock.second");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellPeerInt64TripleBlock, third) == 16,
                             "Int64TripleBlock.third");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellPeerTextMessage) == 4, "TextMessage");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudiocapturerStartCaptureBlock) == 16,
                             "audio capturer start");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudiocapturerStartCaptureBlock, callback) == 4,
                             "callback");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudiocapturerStartCaptureBlock, result) == 8,
                             "result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellCapturecardStartCaptureBlock) == 12,
                             "capture card start");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellCapturecardStartCaptureBlock, callback1) == 4,
                             "callback1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellCapturecardStartCaptureBlock, callback2) == 8,
                             "callback2");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(CaptureCardDeviceFFI) == 8, "CaptureCardDeviceFFI");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(CaptureCardDeviceFFI, second) == 4,
                             "CaptureCardDeviceFFI.second");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellCapturecardDeviceListBlock) == 8, "DeviceListBlock");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellCapturecardDeviceListBlock, count) == 4,
                             "DeviceListBlock.count");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioAttachAudioSourceBlock) == 56,
                             "AttachAudioSourceBlock");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, formatFirst) == 8,
                             "formatFirst");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, sampleRate) == 16,
                             "sampleRate");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, channels) == 24,
                             "channels");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, pull) == 32, "pull");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, handle) == 40, "handle");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioAttachAudioSourceBlock, result) == 48, "result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(AudioDeviceFFI) == 80, "AudioDeviceFFI");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, text3) == 8, "AudioDeviceFFI.text3");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, value1) == 16, "AudioDeviceFFI.value1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, value3) == 32, "AudioDeviceFFI.value3");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, flag1) == 40, "AudioDeviceFFI.flag1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, flag3) == 42, "AudioDeviceFFI.flag3");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, value4) == 48, "AudioDeviceFFI.value4");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(AudioDeviceFFI, value7) == 72, "AudioDeviceFFI.value7");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioBoolResultBlock) == 1, "E1");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioInt64ResultBlock) == 8, "E2");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioInt64InOutBlock) == 16, "I2");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioInt64InOutBlock, result) == 8, "I2.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextBoolBlock) == 8, "S1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextBoolBlock, result) == 4, "S1.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextFlagBoolBlock) == 8, "S2");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextFlagBoolBlock, flag) == 4, "S2.flag");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextFlagBoolBlock, result) == 5, "S2.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextInt64Block) == 16, "S3");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextInt64Block, result) == 8, "S3.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextTripleBlock) == 32, "S5");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextTripleBlock, first) == 8, "S5.first");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextTripleBlock, third) == 24, "S5.third");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextInt64InOutBlock) == 24, "S6");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextInt64InOutBlock, input) == 8, "S6.input");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextInt64InOutBlock, result) == 16, "S6.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextCallbackBlock) == 24, "C1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextCallbackBlock, callback) == 4,
                             "C1.callback");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextCallbackBlock, value) == 8, "C1.value");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextCallbackBlock, result) == 16, "C1.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioTextTextBlock) == 8, "T1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioTextTextBlock, result) == 4, "T1.result");
VANTRELL_PEERS_STATIC_ASSERT(sizeof(VantrellAudioDeviceListBlock) == 8, "L1");
VANTRELL_PEERS_STATIC_ASSERT(offsetof(VantrellAudioDeviceListBlock, count) == 4, "L1.count");
#endif

#endif /* VANTRELL_PEERS_H_ */
