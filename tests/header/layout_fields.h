/* Every struct of the hosts' and the peers' headers with its fields, for comparing the layout
 * that C99, C11 and C++ compilers give them. Plain C. */
#ifndef VANTRELL_TESTS_LAYOUT_FIELDS_H_
#define VANTRELL_TESTS_LAYOUT_FIELDS_H_

#include <stddef.h>

#include "vantrell/vantrell_peers.h"
#include "vantrell/vantrell_screenshare.h"

/* S(struct) starts a struct, F(struct, field) is one of its fields. */
#define VANTRELL_LAYOUT(S, F)                         \
  S(VantrellHostEventLoopTable)                       \
  F(VantrellHostEventLoopTable, invoke2)              \
  F(VantrellHostEventLoopTable, registerTick)         \
  F(VantrellHostEventLoopTable, unregisterTick)       \
  F(VantrellHostEventLoopTable, addRepeatingTask)     \
  F(VantrellHostEventLoopTable, removeRepeatingTask)  \
  F(VantrellHostEventLoopTable, addOnceTask)          \
  F(VantrellHostEventLoopTable, removeOnceTask)       \
  F(VantrellHostEventLoopTable, postTaskA)            \
  F(VantrellHostEventLoopTable, addPostedTaskA)       \
  F(VantrellHostEventLoopTable, postTaskB)            \
  F(VantrellHostEventLoopTable, addPostedTaskB)       \
  F(VantrellHostEventLoopTable, addPostedTaskC)       \
  F(VantrellHostEventLoopTable, removePostedTaskA)    \
  F(VantrellHostEventLoopTable, removePostedTaskB)    \
  F(VantrellHostEventLoopTable, removePostedTaskC)    \
  F(VantrellHostEventLoopTable, invoke3)              \
  S(DesktopInfoFFI)                                   \
  F(DesktopInfoFFI, values)                           \
  S(WindowInfoFFI)                                    \
  F(WindowInfoFFI, windowId)                          \
  F(WindowInfoFFI, second)                            \
  F(WindowInfoFFI, third)                             \
  F(WindowInfoFFI, firstText)                         \
  F(WindowInfoFFI, secondText)                        \
  F(WindowInfoFFI, sixth)                             \
  F(WindowInfoFFI, seventh)                           \
  F(WindowInfoFFI, eighth)                            \
  F(WindowInfoFFI, ninth)                             \
  F(WindowInfoFFI, iconText)                          \
  F(WindowInfoFFI, emptyText)                         \
  S(ThumbnailFFI)                                     \
  F(ThumbnailFFI, sourceId)                           \
  F(ThumbnailFFI, text)                               \
  S(VantrellNoBlock)                                  \
  F(VantrellNoBlock, unused)                          \
  S(VantrellSetShareCallbacksBlock)                   \
  F(VantrellSetShareCallbacksBlock, context)          \
  F(VantrellSetShareCallbacksBlock, callbackA)        \
  F(VantrellSetShareCallbacksBlock, callbackB)        \
  F(VantrellSetShareCallbacksBlock, callbackC)        \
  F(VantrellSetShareCallbacksBlock, callbackD)        \
  F(VantrellSetShareCallbacksBlock, result)           \
  S(VantrellDesktopListBlock)                         \
  F(VantrellDesktopListBlock, desktops)               \
  F(VantrellDesktopListBlock, count)                  \
  S(VantrellWindowListBlock)                          \
  F(VantrellWindowListBlock, windows)                 \
  F(VantrellWindowListBlock, count)                   \
  S(VantrellPromptWindowInfoBlock)                    \
  F(VantrellPromptWindowInfoBlock, values)            \
  S(VantrellBoolInBlock)                              \
  F(VantrellBoolInBlock, value)                       \
  S(VantrellTextInBlock)                              \
  F(VantrellTextInBlock, text)                        \
  S(VantrellBoolOutBlock)                             \
  F(VantrellBoolOutBlock, result)                     \
  S(VantrellInt64InBlock)                             \
  F(VantrellInt64InBlock, value)                      \
  S(VantrellInt64OutBlock)                            \
  F(VantrellInt64OutBlock, result)                    \
  S(VantrellConfigFpsBlock)                           \
  F(VantrellConfigFpsBlock, configFps)                \
  F(VantrellConfigFpsBlock, rtcFps)                   \
  S(VantrellThumbnailBlock)                           \
  F(VantrellThumbnailBlock, id)                       \
  F(VantrellThumbnailBlock, width)                    \
  F(VantrellThumbnailBlock, height)                   \
  F(VantrellThumbnailBlock, text)                     \
  S(VantrellThumbnailAllAsyncBlock)                   \
  F(VantrellThumbnailAllAsyncBlock, width)            \
  F(VantrellThumbnailAllAsyncBlock, height)           \
  F(VantrellThumbnailAllAsyncBlock, result)           \
  S(VantrellWindowIconBlock)                          \
  F(VantrellWindowIconBlock, windowId)                \
  F(VantrellWindowIconBlock, text)                    \
  S(VantrellCaptureConfigBlock)                       \
  F(VantrellCaptureConfigBlock, intValues)            \
  F(VantrellCaptureConfigBlock, doubleValues)         \
  S(VantrellResolutionLimitBlock)                     \
  F(VantrellResolutionLimitBlock, width)              \
  F(VantrellResolutionLimitBlock, height)             \
  S(VantrellShareBlock)                               \
  F(VantrellShareBlock, id)                           \
  F(VantrellShareBlock, result)                       \
  S(VantrellShareWithPromptBlock)                     \
  F(VantrellShareWithPromptBlock, id)                 \
  F(VantrellShareWithPromptBlock, showPromptWindow)   \
  F(VantrellShareWithPromptBlock, result)             \
  S(VantrellShareCaptureCardBlock)                    \
  F(VantrellShareCaptureCardBlock, deviceId)          \
  F(VantrellShareCaptureCardBlock, withAudio)         \
  F(VantrellShareCaptureCardBlock, videoCallback)     \
  F(VantrellShareCaptureCardBlock, audioCallback)     \
  F(VantrellShareCaptureCardBlock, result)            \
  S(VantrellIgnoreWindowBlock)                        \
  F(VantrellIgnoreWindowBlock, kind)                  \
  F(VantrellIgnoreWindowBlock, buffer)                \
  F(VantrellIgnoreWindowBlock, bufferLength)          \
  F(VantrellIgnoreWindowBlock, nameValue)             \
  F(VantrellIgnoreWindowBlock, unused)                \
  F(VantrellIgnoreWindowBlock, names)                 \
  F(VantrellIgnoreWindowBlock, nameCount)             \
  F(VantrellIgnoreWindowBlock, windowHandle)          \
  S(VantrellScreenFrameTypeBlock)                     \
  F(VantrellScreenFrameTypeBlock, type)               \
  S(VantrellTwoValuePayload)                          \
  F(VantrellTwoValuePayload, first)                   \
  F(VantrellTwoValuePayload, second)                  \
  S(VantrellOneValuePayload)                          \
  F(VantrellOneValuePayload, value)                   \
  S(VantrellThumbnailListPayload)                     \
  F(VantrellThumbnailListPayload, records)            \
  F(VantrellThumbnailListPayload, count)              \
  S(VantrellPeerTextMessage)                          \
  F(VantrellPeerTextMessage, text)                    \
  S(VantrellPeerUnsetByteBlock)                       \
  F(VantrellPeerUnsetByteBlock, unset)                \
  S(VantrellPeerInt64TripleBlock)                     \
  F(VantrellPeerInt64TripleBlock, first)              \
  F(VantrellPeerInt64TripleBlock, second)             \
  F(VantrellPeerInt64TripleBlock, third)              \
  S(VantrellAudiocapturerStartCaptureBlock)           \
  F(VantrellAudiocapturerStartCaptureBlock, text)     \
  F(VantrellAudiocapturerStartCaptureBlock, callback) \
  F(VantrellAudiocapturerStartCaptureBlock, result)   \
  S(VantrellCapturecardStartCaptureBlock)             \
  F(VantrellCapturecardStartCaptureBlock, deviceId)   \
  F(VantrellCapturecardStartCaptureBlock, callback1)  \
  F(VantrellCapturecardStartCaptureBlock, callback2)  \
  S(CaptureCardDeviceFFI)                             \
  F(CaptureCardDeviceFFI, first)                      \
  F(CaptureCardDeviceFFI, second)                     \
  S(VantrellCapturecardDeviceListBlock)               \
  F(VantrellCapturecardDeviceListBlock, records)      \
  F(VantrellCapturecardDeviceListBlock, count)        \
  S(VantrellAudioAttachAudioSourceBlock)              \
  F(VantrellAudioAttachAudioSourceBlock, name)        \
  F(VantrellAudioAttachAudioSourceBlock, formatFirst) \
  F(VantrellAudioAttachAudioSourceBlock, sampleRate)  \
  F(VantrellAudioAttachAudioSourceBlock, channels)    \
  F(VantrellAudioAttachAudioSourceBlock, pull)        \
  F(VantrellAudioAttachAudioSourceBlock, handle)      \
  F(VantrellAudioAttachAudioSourceBlock, result)      \
  S(AudioDeviceFFI)                                   \
  F(AudioDeviceFFI, text1)                            \
  F(AudioDeviceFFI, text2)                            \
  F(AudioDeviceFFI, text3)                            \
  F(AudioDeviceFFI, value1)                           \
  F(AudioDeviceFFI, value2)                           \
  F(AudioDeviceFFI, value3)                           \
  F(AudioDeviceFFI, flag1)                            \
  F(AudioDeviceFFI, flag2)                            \
  F(AudioDeviceFFI, flag3)                            \
  F(AudioDeviceFFI, value4)                           \
  F(AudioDeviceFFI, value5)                           \
  F(AudioDeviceFFI, value6)                           \
  F(AudioDeviceFFI, value7)                           \
  S(VantrellAudioBoolResultBlock)                     \
  F(VantrellAudioBoolResultBlock, result)             \
  S(VantrellAudioInt64ResultBlock)                    \
  F(VantrellAudioInt64ResultBlock, result)            \
  S(VantrellAudioInt64InOutBlock)                     \
  F(VantrellAudioInt64InOutBlock, input)              \
  F(VantrellAudioInt64InOutBlock, result)             \
  S(VantrellAudioTextBoolBlock)                       \
  F(VantrellAudioTextBoolBlock, text)                 \
  F(VantrellAudioTextBoolBlock, result)               \
  S(VantrellAudioTextFlagBoolBlock)                   \
  F(VantrellAudioTextFlagBoolBlock, text)             \
  F(VantrellAudioTextFlagBoolBlock, flag)             \
  F(VantrellAudioTextFlagBoolBlock, result)           \
  S(VantrellAudioTextInt64Block)                      \
  F(VantrellAudioTextInt64Block, text)                \
  F(VantrellAudioTextInt64Block, result)              \
  S(VantrellAudioTextTripleBlock)                     \
  F(VantrellAudioTextTripleBlock, text)               \
  F(VantrellAudioTextTripleBlock, first)              \
  F(VantrellAudioTextTripleBlock, second)             \
  F(VantrellAudioTextTripleBlock, third)              \
  S(VantrellAudioTextInt64InOutBlock)                 \
  F(VantrellAudioTextInt64InOutBlock, text)           \
  F(VantrellAudioTextInt64InOutBlock, input)          \
  F(VantrellAudioTextInt64InOutBlock, result)         \
  S(VantrellAudioTextCallbackBlock)                   \
  F(VantrellAudioTextCallbackBlock, text)             \
  F(VantrellAudioTextCallbackBlock, callback)         \
  F(VantrellAudioTextCallbackBlock, value)            \
  F(VantrellAudioTextCallbackBlock, result)           \
  S(VantrellAudioTextTextBlock)                       \
  F(VantrellAudioTextTextBlock, text)                 \
  F(VantrellAudioTextTextBlock, result)               \
  S(VantrellAudioDeviceListBlock)                     \
  F(VantrellAudioDeviceListBlock, records)            \
  F(VantrellAudioDeviceListBlock, count)

/* One row per S (its size and alignment) and per F (its offset). */
typedef struct VantrellLayoutRow {
  /* A string literal built by the macros below: "sizeof T", "alignof T" or "T.field". It has
     static storage and nothing owns it. The tests compare these strings across language modes and
     look rows up by them. */
  const char* name;
  /* A byte count whose meaning follows the name's form: the struct's size, its alignment, or the
     field's offset from the struct's start. */
  size_t value;
} VantrellLayoutRow;

#ifdef __cplusplus
extern "C" {
#endif
/* Each fills rows with the layout as its own language mode sees it and
 * returns the number of rows. */
size_t VantrellLayoutC99(VantrellLayoutRow* rows, size_t capacity);
/* Defined in a file compiled as C11, so its VANTRELL_ALIGNOF is _Alignof. It yields the same row
   order as the other modes because every mode expands the same VANTRELL_LAYOUT list. */
size_t VantrellLayoutC11(VantrellLayoutRow* rows, size_t capacity);
/* Defined in a C++11 file inside extern "C", so C and C++ callers link the same unmangled symbol. */
size_t VantrellLayoutCxx11(VantrellLayoutRow* rows, size_t capacity);
#ifdef __cplusplus
}
#endif

/* The body of those functions, the same in every language mode. */
#define VANTRELL_LAYOUT_ROW(text, expression) \
  if (count < capacity) {                     \
    rows[count].name = text;                  \
    rows[count].value = (size_t)(expression); \
  }                                           \
  ++count;
/* Two rows per struct, size first and then alignment: S(VantrellNoBlock) gives "sizeof
   VantrellNoBlock" and then "alignof VantrellNoBlock". The # stringizing makes the names identical
   in every language mode. */
#define VANTRELL_LAYOUT_STRUCT(type)                 \
  VANTRELL_LAYOUT_ROW("sizeof " #type, sizeof(type)) \
  VANTRELL_LAYOUT_ROW("alignof " #type, VANTRELL_ALIGNOF(type))
/* Adjacent string literals join into one name, so F(VantrellShareBlock, id) becomes
   "VantrellShareBlock.id" with the value offsetof(VantrellShareBlock, id). */
#define VANTRELL_LAYOUT_FIELD(type, field) \
  VANTRELL_LAYOUT_ROW(#type "." #field, offsetof(type, field))
/* Expanded as a whole function body, using the parameters rows and capacity by name. count grows
   for every row even past capacity, and rows is only written below capacity. A call with null rows
   and capacity 0 therefore writes nothing and returns the full count N, and a second call with N
   slots fills them all. The test's Layout helper relies on that two-call order. */
#define VANTRELL_LAYOUT_BODY                                     \
  size_t count = 0;                                              \
  VANTRELL_LAYOUT(VANTRELL_LAYOUT_STRUCT, VANTRELL_LAYOUT_FIELD) \
  return count;

#if defined(__cplusplus)
/* C++ is checked first because the C11 test relies on __STDC_VERSION__, which a C++ compiler need
   not define. This macro can follow the body macros because it is only expanded where
   VANTRELL_LAYOUT_BODY is used inside a function. */
#define VANTRELL_ALIGNOF(type) alignof(type)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C11 spells the alignment operator _Alignof. */
#define VANTRELL_ALIGNOF(type) _Alignof(type)
#else
/* C99 has no alignment operator, so the compiler extension __alignof__ stands in for it. */
#define VANTRELL_ALIGNOF(type) __alignof__(type)
#endif

#endif
