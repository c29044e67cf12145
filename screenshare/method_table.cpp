// The screen-share methods: one handler per method id. Each reads its block,
// calls one ScreenShare operation and writes its results back; heap results
// and registering methods park a collection under the method id.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "bridge/method_dispatch.h"
#include "bridge/resources.h"
#include "frame/host_functions.h"
#include "frame/log_instance.h"
#include "frame/scope_tracer.h"
#include "screenshare/method_blocks.h"
#include "screenshare/screen_share.h"

namespace VANTRELL_SCREENSHARE {
namespace {

// Every entry makes sure the facade exists before it is used.
ScreenShare& Share() { return *ScreenShare::GetInstance(); }

// The handler's method id decides which block type the host passed; the cast relies on that
// pairing and checks nothing.
template <typename Block>
Block& BlockOf(void* block) {
  return *static_cast<Block*>(block);
}

// Runs body with a fresh collection and parks it under the method id, which
// frees what the previous call of the same method left there.
template <typename Body>
void WithResults(uint32_t idLow, uint32_t idHigh, Body&& body) {
  // A new collection per call, so texts and records exported by an earlier call of the same method
  // stay alive until the Add below replaces them.
  auto collection = std::make_shared<__ResourceCollection__>();
  body(*collection);
  // Parking under the 64-bit id built from the two halves releases this method's previous
  // collection, which is why out pointers from the last call end here. Handlers that export
  // nothing still replace it: a second scShareDesktop frees the first call's empty collection.
  __ResourceCollectionPool__::GetInstance()->Add(VANTRELL_COMMON::MakeId(idLow, idHigh),
                                                 std::move(collection));
}

// A bool byte of the host's block: any non-zero byte is true. Loaded as a C++
// bool, a byte other than 0 or 1 would be undefined behaviour.
bool HostBool(const bool& field) {
  // Copying the byte reads the host's value without ever forming a bool from it, so a stored 2
  // gives true.
  uint8_t byte = 0;
  std::memcpy(&byte, &field, sizeof(byte));
  return byte != 0;
}

// Only the low 32 bits of a 64-bit value reach a 32-bit parameter.
int32_t Low32(int64_t value) { return static_cast<int32_t>(value); }

// --- share and callbacks

void scSetShareCallbacks(uint32_t idLow, uint32_t idHigh, void* block) {
  // The context and the four callbacks pass straight through; the pool entry is replaced even
  // though nothing is exported into it.
  auto& b = BlockOf<SetShareCallbacksBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    b.result =
        Share().SetShareCallbacks(b.context, b.callbackA, b.callbackB, b.callbackC, b.callbackD);
  });
}

// Plain sharing always asks for the prompt window. Only the low 32 bits of the id are passed, so
// an id of 0x100000005 shares id 5.
void scShareDesktop(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ShareBlock>(block);
  WithResults(idLow, idHigh,
              [&](__ResourceCollection__&) { b.result = Share().ShareDesktop(Low32(b.id), true); });
}

void scShareWindow(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ShareBlock>(block);
  WithResults(idLow, idHigh,
              [&](__ResourceCollection__&) { b.result = Share().ShareWindow(Low32(b.id), true); });
}

// Unlike scShareDesktop, the prompt window follows the host's flag, read through HostBool.
void scShareDesktopWithPrompt(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ShareWithPromptBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    b.result = Share().ShareDesktop(Low32(b.id), HostBool(b.showPromptWindow));
  });
}

void scShareWindowWithPrompt(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ShareWithPromptBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    b.result = Share().ShareWindow(Low32(b.id), HostBool(b.showPromptWindow));
  });
}

// Pause, resume and stop read no block and park no collection, so nothing left by an earlier call
// is freed.
void scSharePause(uint32_t, uint32_t, void*) { Share().SharePause(); }
void scShareResume(uint32_t, uint32_t, void*) { Share().ShareResume(); }
void scShareStop(uint32_t, uint32_t, void*) { Share().ShareStop(); }

// --- share audio and capture card

void scShareAudio(uint32_t idLow, uint32_t idHigh, void* block) {
  // The 32-bit audio result is widened into the 64-bit out field, so a negative code keeps its
  // sign.
  auto& b = BlockOf<Int64OutBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) { b.result = Share().ShareAudio(); });
}

void scStopShareAudio(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<Int64OutBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) { b.result = Share().StopShareAudio(); });
}

void scShareCaptureCard(uint32_t idLow, uint32_t idHigh, void* block) {
  VANTRELL_COMMON::ScopeTracer tracer(VANTRELL_LOG::kModuleTag, "scShareCaptureCard");
  auto& b = BlockOf<ShareCaptureCardBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    // A null device id is refused rather than read; the host sees -1.
    if (b.deviceId == nullptr) {
      // Logged at level 4 under the handler's name, the same line TextOf writes for a null text;
      // ShareCaptureCard is never called on this path.
      VANTRELL_LOG::Log(4, "{} refused: null text", "scShareCaptureCard");
      b.result = -1;
      return;
    }
    // The device id is passed on as the host's pointer, valid for this call, together with both
    // callbacks as given.
    b.result = Share().ShareCaptureCard(b.deviceId, HostBool(b.withAudio), b.videoCallback,
                                        b.audioCallback);
  });
}

void scIsCaptureCardSharing(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<BoolOutBlock>(block);
  WithResults(idLow, idHigh,
              [&](__ResourceCollection__&) { b.result = Share().IsCaptureCardSharing(); });
}

void scIsCaptureCardAudioEnabled(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<BoolOutBlock>(block);
  WithResults(idLow, idHigh,
              [&](__ResourceCollection__&) { b.result = Share().IsCaptureCardAudioEnabled(); });
}

// The cast keeps the low 32 bits of the 64-bit value, so 30 stays 30 but a value above 4294967295
// wraps.
void scSetCaptureCardFps(uint32_t, uint32_t, void* block) {
  Share().SetCaptureCardFps(static_cast<uint32_t>(BlockOf<Int64InBlock>(block).value));
}

// --- frame rate, resolution, frame type

void scSetCaptureRtcFps(uint32_t, uint32_t, void* block) {
  Share().SetCaptureRtcFps(static_cast<uint32_t>(BlockOf<Int64InBlock>(block).value));
}

void scSetCaptureConfigFps(uint32_t, uint32_t, void* block) {
  const auto& b = BlockOf<ConfigFpsBlock>(block);
  // Both rates reach SetCaptureConfigFps in one call, each cut to its low 32 bits.
  Share().SetCaptureConfigFps(static_cast<uint32_t>(b.configFps), static_cast<uint32_t>(b.rtcFps));
}

void scGetCaptureFps(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<Int64OutBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) { b.result = Share().GetCaptureFps(); });
}

void scEnableStaticFpsForRemoteControl(uint32_t, uint32_t, void* block) {
  Share().EnableStaticFpsForRemoteControl(HostBool(BlockOf<BoolInBlock>(block).value));
}

void scEnableDynamicFps(uint32_t, uint32_t, void* block) {
  Share().EnableDynamicFps(HostBool(BlockOf<BoolInBlock>(block).value));
}

void scEnableHighFps(uint32_t, uint32_t, void* block) {
  // The flag is resolved once, so the log line and the call see the same value.
  const bool enable = HostBool(BlockOf<BoolInBlock>(block).value);
  VANTRELL_LOG::Log(3, "scEnableHighFps, enable: {}", enable);
  Share().EnableHighFps(enable);
}

void scEnableHighResolution(uint32_t, uint32_t, void* block) {
  const bool enable = HostBool(BlockOf<BoolInBlock>(block).value);
  VANTRELL_LOG::Log(3, "scEnableHighResolution, enable: {}", enable);
  Share().EnableHighResolution(enable);
}

// The host's block is passed by reference; since a method keeps nothing of its block, the callee
// must copy what it needs during the call.
void scSetScreenCaptureConfig(uint32_t, uint32_t, void* block) {
  Share().SetScreenCaptureConfig(BlockOf<CaptureConfigBlock>(block));
}

void scSetCaptureFrameResolutionLimit(uint32_t, uint32_t, void* block) {
  const auto& b = BlockOf<ResolutionLimitBlock>(block);
  // Width and height pass as their signed low 32 bits, so values above 2147483647 become negative.
  Share().SetCaptureFrameResolutionLimit(Low32(b.width), Low32(b.height));
}

void scSetCaptureFramePixelLimit(uint32_t, uint32_t, void* block) {
  Share().SetCaptureFramePixelLimit(static_cast<uint32_t>(BlockOf<Int64InBlock>(block).value));
}

void scSetScreenFrameType(uint32_t, uint32_t, void* block) {
  // The 64-bit type passes unchanged, with no narrowing.
  Share().SetScreenFrameType(BlockOf<ScreenFrameTypeBlock>(block).type);
}

// --- windows, cursor, prompt window, paths

IgnoreWindowRequest CopyIgnoreWindowRequest(const IgnoreWindowBlock& b) {
  // Copies the block into a request that owns its name texts, so the request stays usable after
  // the host reclaims the block.
  IgnoreWindowRequest request;
  request.kind = b.kind;
  request.buffer = b.buffer;
  request.bufferLength = b.bufferLength;
  request.nameValue = b.nameValue;
  request.unused = b.unused;
  request.windowHandle = b.windowHandle;
  // Names are read only for kind 2 with a non-null array; any other kind leaves names empty even
  // if the block carries some.
  if (b.kind == 2 && b.names != nullptr) {
    for (uint32_t i = 0; i < b.nameCount; ++i) {
      // A null entry becomes an empty name, keeping positions: three entries a, null, b give a,
      // "", b.
      request.names.emplace_back(b.names[i] != nullptr ? b.names[i] : "");
    }
  }
  return request;
}

void scAddIgnoreWindow(uint32_t, uint32_t, void* block) {
  Share().AddIgnoreWindow(CopyIgnoreWindowRequest(BlockOf<IgnoreWindowBlock>(block)));
}

void scRemoveIgnoreWindow(uint32_t, uint32_t, void* block) {
  Share().RemoveIgnoreWindow(CopyIgnoreWindowRequest(BlockOf<IgnoreWindowBlock>(block)));
}

void scClearIgnoreWindow(uint32_t, uint32_t, void*) { Share().ClearIgnoreWindow(); }

void scShowCursor(uint32_t, uint32_t, void* block) {
  Share().ShowCursor(HostBool(BlockOf<BoolInBlock>(block).value));
}

void scSetAutoActiveShareWindow(uint32_t, uint32_t, void* block) {
  Share().SetAutoActiveShareWindow(HostBool(BlockOf<BoolInBlock>(block).value));
}

void scEnablePromptWindow(uint32_t, uint32_t, void* block) {
  Share().EnablePromptWindow(HostBool(BlockOf<BoolInBlock>(block).value));
}

void scSetPromptWindowInfo(uint32_t, uint32_t, void* block) {
  Share().SetPromptWindowInfo(BlockOf<PromptWindowInfoBlock>(block).values);
}

// A null text is refused rather than read.
bool TextOf(const void* block, const char* method, std::string& text) {
  // The block is read as TextInBlock whichever handler calls, so both text handlers depend on that
  // layout.
  const char* in = static_cast<const TextInBlock*>(block)->text;
  if (in == nullptr) {
    VANTRELL_LOG::Log(4, "{} refused: null text", method);
    return false;
  }
  // The text is copied here, so the caller holds no pointer into the host's block.
  text = in;
  return true;
}

void scSetMicrosoftLibPath(uint32_t, uint32_t, void* block) {
  std::string path;
  // On a null text the setter is skipped; the host learns of it only through the log line.
  if (TextOf(block, "scSetMicrosoftLibPath", path)) Share().SetMicrosoftLibPath(path);
}

void scSetShareAudioParam(uint32_t, uint32_t, void* block) {
  std::string text;
  if (TextOf(block, "scSetShareAudioParam", text)) Share().SetShareAudioText(text);
}

// --- sources and thumbnails

void scGetDesktopList(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<DesktopListBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__& results) {
    // Records are allocated in this call's collection, so the pointer written to desktops lives
    // until the next call of this method or its drop.
    const auto entries = Share().GetDesktopList();
    auto* records = ExportRecords<DesktopInfoFFI>(entries.size(), results);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Each record takes the entry's seven values in their order.
      std::copy(std::begin(entries[i].values), std::end(entries[i].values), records[i].values);
    }
    b.desktops = records;
    // The count is narrowed to int32_t to fit the block's field.
    b.count = static_cast<int32_t>(entries.size());
  });
}

void scGetWindowList(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<WindowListBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__& results) {
    const auto entries = Share().GetWindowList();
    auto* records = ExportRecords<WindowInfoFFI>(entries.size(), results);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const WindowEntry& entry = entries[i];
      WindowInfoFFI& record = records[i];
      record.windowId = entry.windowId;
      record.second = entry.second;
      record.third = entry.third;
      // Each of the four texts is copied into the collection and the record field points at that
      // copy, not at the entry, which dies when the handler returns.
      ExportText(entry.firstText, record.firstText, results);
      ExportText(entry.secondText, record.secondText, results);
      record.sixth = entry.sixth;
      record.seventh = entry.seventh;
      record.eighth = entry.eighth;
      record.ninth = entry.ninth;
      ExportText(entry.iconText, record.iconText, results);
      ExportText(entry.emptyText, record.emptyText, results);
    }
    b.windows = records;
    b.count = static_cast<int32_t>(entries.size());
  });
}

void scGetDesktopThumbnail(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ThumbnailBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__& results) {
    // The thumbnail string is a temporary; exporting it copies it into the collection, so b.text
    // stays valid after the handler returns.
    ExportText(Share().GetDesktopThumbnail(Low32(b.id), Low32(b.width), Low32(b.height)), b.text,
               results);
  });
}

void scGetWindowThumbnail(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ThumbnailBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__& results) {
    ExportText(Share().GetWindowThumbnail(Low32(b.id), Low32(b.width), Low32(b.height)), b.text,
               results);
  });
}

void scGetWindowIcon(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<WindowIconBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__& results) {
    ExportText(Share().GetWindowIcon(Low32(b.windowId)), b.text, results);
  });
}

void scGetDesktopThumbnailAllAsync(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ThumbnailAllAsyncBlock>(block);
  // Only the immediate return value is written; the thumbnails come later, so nothing is exported
  // into the collection.
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    b.result = Share().GetDesktopThumbnailAllAsync(Low32(b.width), Low32(b.height));
  });
}

void scGetWindowThumbnailAllAsync(uint32_t idLow, uint32_t idHigh, void* block) {
  auto& b = BlockOf<ThumbnailAllAsyncBlock>(block);
  WithResults(idLow, idHigh, [&](__ResourceCollection__&) {
    b.result = Share().GetWindowThumbnailAllAsync(Low32(b.width), Low32(b.height));
  });
}

}  // namespace

MethodTable BuildMethodTable() {
  // Eight initial buckets and a load factor cap of 1 keep lookups by id short as rows are added.
  MethodTable table(8);
  table.max_load_factor(1.0f);
  // One row per method the hosts' header lists; each handler bears the
  // method's name.
#define VANTRELL_TABLE_ROW(method, id, block) table[id] = method;
  // The method list macro expands the row macro once per method; because each row assigns
  // table[id], a repeated id keeps the last handler.
  VANTRELL_SCREENSHARE_METHODS(VANTRELL_TABLE_ROW)
#undef VANTRELL_TABLE_ROW
  return table;
}

}  // namespace VANTRELL_SCREENSHARE
